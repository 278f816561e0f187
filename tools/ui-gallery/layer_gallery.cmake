# The whole controls layer of layer_gallery.cpp, on the null render device.
if(TARGET halvikcontrolslayer)
  target_link_libraries(ui-gallery PRIVATE halvikcontrolslayer)
else()
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/layer_gallery.cpp PROPERTIES HEADER_FILE_ONLY ON)
endif()
