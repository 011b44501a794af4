// The record of a channel's encryption and login: the TLS and login
// parameters, the credentials and the login under way.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// A CA file path holds at most 259 characters, an OAuth token 4095.
constexpr int kPathField = 260;
constexpr int kTokenField = 4096;

constexpr char kSecurityStartTls = 1;
constexpr char kSecurityImplicit = 2;
constexpr char kAuthAutomatic = 0;
constexpr char kAuthPlain = 1;
constexpr char kAuthLogin = 2;
constexpr char kAuthXoauth2 = 3;

// Integer parameters 101 to 104 and string parameters 100 to 103. All zero:
// the channel speaks as designed.
struct SecureRecord {
  char security;       // 0 none, kSecurityStartTls, kSecurityImplicit
  char tlsNoVerify;    // certificate checks off
  char caFileOnly;     // trust the CA file alone
  char authMechanism;  // kAuthAutomatic, kAuthPlain, kAuthLogin, kAuthXoauth2
  // Set once any of those parameters was given: the log masks credentials.
  char masksSecrets;
  // What the last "EHLO" reply announced: STARTTLS and the login mechanisms
  // (the kOffers bits of smtp/login.h).
  int32_t serverOffers;
  // The mechanism of the login under way and its step (replies answered).
  char authInUse;
  int32_t authStep;
  // Where the TLS handshake goes on once the session stands.
  int32_t afterHandshake;
  char caFile[kPathField];
  // The SMTP login user (string parameter 101); POP3 logs in as its
  // pelPop3Connect user.
  char authUser[kTextField];
  // The password of the login: pelPop3Connect's, or string parameter 102.
  char password[kTextField];
  char oauthToken[kTokenField];
  // Why the last handshake failed (pelDebug 100).
  char tlsFailure[kTextField * 2];
};

inline SecureRecord& secureOf(ChannelBlock* b) { return *b->secure; }
inline const SecureRecord& secureOf(const ChannelBlock* b) { return *b->secure; }

// Overwrites the channel's password and token (and the line that carried
// the last of them), for pelClose and pelRelease.
void forgetSecrets(ChannelBlock* b);

}  // namespace pel
