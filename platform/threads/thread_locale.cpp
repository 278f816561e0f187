#include "platform/threads/thread_locale.h"

#include <locale.h>

namespace linuxhost {

bool UseUtf8CharacterTypesOnThisThread() {
    // Made once and never freed: threads that use it may outlive any owner.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8) return false;
    return ::uselocale(utf8) != static_cast<locale_t>(nullptr);
}

}  // namespace linuxhost
