set(FUZZ_LIBS halvikplatform)
set(HALVIK_FUZZ_LIBS halvikplatform)
