// One-time initialisation of GMime, cmark-gfm's extensions and libical, behind std::call_once.
// libical is told not to abort on errors: malformed calendar text must come back as an error value.
#include "mail_core/init.hpp"

#include <cmark-gfm-core-extensions.h>
#include <gmime/gmime.h>
#include <libical/ical.h>
#include <mutex>

namespace mail_core::init {

void ensure() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        cmark_gfm_core_extensions_ensure_registered();
        icalerror_set_errors_are_fatal(0);
    });
}

} // namespace mail_core::init
