#pragma once
// The buffer contracts live with the codec contract; this name stays for the runtime base.
#include "compress_1/src/contract/mff.h"
