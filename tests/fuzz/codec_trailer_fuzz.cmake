set(FUZZ_LIBS halvikcompress codecprobe_reader)
