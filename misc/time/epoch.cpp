#include "misc/time/epoch.h"

namespace halvikmisc {

const boost::posix_time::ptime& Epoch() {
    // Built on first use: ptime has no constant constructor.
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

}  // namespace halvikmisc
