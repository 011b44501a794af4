// Base64 as a sender writes it, and the forms in which a password or token
// would show in a log of the login exchanges, for tests that make sure a log
// holds none of them.
#pragma once

#include <string>
#include <vector>

namespace pel::test {

// The bytes in base64, in lines of 76 characters, each ended by CR LF.
std::string base64Lines(const std::string& bytes);

// The secret itself and the base64 of AUTH PLAIN's and XOAUTH2's initial
// responses for `user` and of the secret alone (LOGIN's password).
std::vector<std::string> secretForms(const std::string& user, const std::string& secret);

}  // namespace pel::test
