set(FUZZ_LIBS halvikclient halvikfilesystem)
