/*
 * Gives EnabledGui its Qt meta-type id, registered on the first call.
 */
#include "panels/enabledgui.h"

int RegisterEnabledGuiMetaType() {
    static const int id = qRegisterMetaType<EnabledGui>("EnabledGui");
    return id;
}
