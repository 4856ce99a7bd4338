// One-time set-up of the C libraries under the domain library (GMime, the cmark-gfm extensions,
// libical's error mode). Every entry point that uses one of them calls `ensure` first; it is cheap
// after the first call and safe from any thread.
#pragma once

namespace mail_core::init {

void ensure();

} // namespace mail_core::init
