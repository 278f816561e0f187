// A library that cannot load: the dependency it names is never installed.
extern "C" int HalvikAbsentFunction();
extern "C" int HalvikNeedsAbsent() { return HalvikAbsentFunction() + 1; }
