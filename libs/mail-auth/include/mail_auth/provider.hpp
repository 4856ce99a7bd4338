// The two sign-in providers the program knows. Their registrations (client ids, endpoints, scopes)
// belong to the sign-in flow; this header only names them.
#pragma once

#include <ostream>
#include <string_view>

namespace mail_auth {

enum class Provider { Google, Microsoft };

// "Google", "Microsoft": the name the user reads in error texts.
std::string_view name(Provider p);
std::ostream& operator<<(std::ostream& out, Provider p);

} // namespace mail_auth
