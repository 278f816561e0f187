target_link_libraries(halvikmisc PUBLIC
  Boost::boost Boost::thread Boost::system Boost::filesystem Boost::date_time Boost::iostreams
  OpenSSL::Crypto ZLIB::ZLIB PkgConfig::MINIZIP PkgConfig::UUID ${NUMA_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(halvikmisc PUBLIC ${NUMA_INCLUDE_DIR})
# Allocator kinds 0 and 1 and the media-buffer contracts are the codec layer's plain headers.
target_include_directories(halvikmisc PUBLIC ${PROJECT_SOURCE_DIR}/compress_1/src)
