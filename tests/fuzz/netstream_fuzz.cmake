set(FUZZ_LIBS halvikmisc)
set(HALVIK_FUZZ_LIBS halvikmisc)
