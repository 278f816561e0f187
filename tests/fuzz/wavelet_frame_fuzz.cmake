set(FUZZ_LIBS kelplib3_core)
