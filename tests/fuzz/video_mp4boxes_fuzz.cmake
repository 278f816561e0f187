set(FUZZ_LIBS halvikvideometa)
