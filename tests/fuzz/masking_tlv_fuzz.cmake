set(FUZZ_LIBS halvikfilesystem)
