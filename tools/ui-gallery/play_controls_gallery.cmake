# The time lines, the play panel, the roll box and the progress bar of play_controls_gallery.cpp.
target_link_libraries(ui-gallery PRIVATE halvikplaycontrols)
