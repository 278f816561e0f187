set(FUZZ_LIBS halvikclient)
