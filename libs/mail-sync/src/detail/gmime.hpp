// Ownership of GMime's reference-counted objects inside mail_sync: each handle drops its reference
// when it goes out of scope, whatever path a function leaves by.
#pragma once

#include <memory>

#include <gmime/gmime.h>

namespace mail_sync::detail {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* o) const { g_mime_format_options_free(o); }
};

} // namespace mail_sync::detail
