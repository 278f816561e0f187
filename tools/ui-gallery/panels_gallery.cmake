# The player's panels of panels_gallery.cpp: settings, source browser, export tasks and controls.
if(TARGET halvikplayergui)
  target_link_libraries(ui-gallery PRIVATE halvikplayergui)
else()
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/panels_gallery.cpp PROPERTIES HEADER_FILE_ONLY ON)
endif()
