set(FUZZ_LIBS halvikcompress halviklog)
