# The date, time and camera pickers of pickers_gallery.cpp.
target_link_libraries(ui-gallery PRIVATE halvikpickers)
