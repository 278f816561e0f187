// Linked under the name libhalvikabsent.so.7, which is never installed anywhere.
extern "C" int HalvikAbsentFunction() { return 7; }
