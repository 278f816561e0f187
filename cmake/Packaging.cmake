# The product as a Debian package (cpack -G DEB from the build folder). Everything goes into one
# program folder, /opt/lumenview/bin: the player finds its libraries, the codec-pack host, its
# plug-ins and its resources beside itself, as it does in the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Player and exporter for video-surveillance archives")
set(CPACK_PACKAGE_CONTACT "Lumenview team <lumenview@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/lumenview)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt5widgets5, libqt5gui5, libqt5core5a, libqt5network5, libqt5multimedia5, libqt5opengl5, libqt5printsupport5, libavformat59, libavcodec59, libavutil57, libswscale6, libboost-program-options1.74.0, libboost-filesystem1.74.0, libboost-thread1.74.0, libboost-serialization1.74.0, libboost-iostreams1.74.0, libboost-date-time1.74.0, libssl3, libminizip1, libpng16-16, libjpeg62-turbo, libnuma1, libuuid1, libcds2.3.3")
# The skin and the icon, once the player has them.
if(EXISTS ${PROJECT_SOURCE_DIR}/player/Resources)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/player/Resources DESTINATION bin)
endif()
# Packaging copies what the build made; it does not start a build of its own.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
