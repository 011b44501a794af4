// The states of a channel, by name and number. The numbers are the ones the
// log and the failure lines show, so they never change.
#pragma once

#include <cstdint>

namespace pel {

// Every state that has work of its own, with its number. The list makes the
// enum below, the names of the states and the list the plan is checked
// against, so that none of them can miss a state.
#define PEL32_PLANNED_STATES(X)                                            \
  /* Connecting, shared by both protocols; 101 to 103 do the same work. */ \
  X(LocalHostName, 101)                                                    \
  X(LocalHostNameSecond, 102)                                              \
  X(LocalHostNameThird, 103)                                               \
  X(FindServer, 104)                                                       \
  X(Connect, 105)                                                          \
  X(AwaitConnect, 106)                                                     \
  X(TlsHandshake, 107)                                                     \
  /* SMTP. */                                                              \
  X(SmtpStart, 200)                                                        \
  X(SmtpGreeting, 201)                                                     \
  X(Helo, 202)                                                             \
  X(HeloReply, 203)                                                        \
  X(MailFrom, 204)                                                         \
  X(MailFromReply, 205)                                                    \
  X(NextRecipient, 206)                                                    \
  X(RcptTo, 207)                                                           \
  X(RcptToReply, 208)                                                      \
  X(Data, 209)                                                             \
  X(DataReply, 210)                                                        \
  X(StartTls, 211)                                                         \
  X(StartTlsReply, 212)                                                    \
  X(Auth, 213)                                                             \
  X(AuthReply, 214)                                                        \
  /* The SMTP service extensions: the message counted for SIZE, and the   \
     envelope sent in pipelined batches and their replies. */             \
  X(MeasureMessage, 217)                                                   \
  /* A signed message: composed into its signatures and spool, then sent  \
     from the spool. */                                                   \
  X(SignMessage, 215)                                                      \
  X(SignedData, 216)                                                       \
  X(EnvelopeBatch, 218)                                                    \
  X(BatchReply, 219)                                                       \
  X(XMailer, 220)                                                          \
  X(Date, 222)                                                             \
  X(To, 223)                                                               \
  X(From, 224)                                                             \
  X(ReplyTo, 225)                                                          \
  X(Subject, 226)                                                          \
  X(Cc, 227)                                                               \
  X(MimeVersion, 228)                                                      \
  X(MultipartType, 229)                                                    \
  X(HeaderEnd, 230)                                                        \
  X(TextDelimiter, 231)                                                    \
  X(TextType, 232)                                                         \
  X(TextEncoding, 233)                                                     \
  X(TextStart, 235)                                                        \
  X(MemoryText, 240)                                                       \
  X(MemoryTextLine, 241)                                                   \
  X(OpenMessageFile, 244)                                                  \
  X(FileTextLine, 245)                                                     \
  X(EndOfData, 251)                                                        \
  X(FinalReply, 252)                                                       \
  X(PartDelimiter, 260)                                                    \
  X(PartType, 261)                                                         \
  X(PartEncoding, 262)                                                     \
  X(PartDisposition, 263)                                                  \
  X(OpenAttachment, 264)                                                   \
  X(AttachmentLine, 265)                                                   \
  X(VerifyNext, 270)                                                       \
  X(Vrfy, 271)                                                             \
  X(VrfyReply, 272)                                                        \
  /* The raw command and the end of a connection, both protocols. */       \
  X(SmtpCommand, 298)                                                      \
  X(SmtpCommandReply, 299)                                                 \
  X(Pop3Command, 398)                                                      \
  X(Pop3CommandReply, 399)                                                 \
  X(Quit, 258)                                                             \
  X(QuitReply, 259)                                                        \
  /* POP3. */                                                              \
  X(Pop3Start, 300)                                                        \
  X(Pop3Greeting, 301)                                                     \
  X(User, 302)                                                             \
  X(UserReply, 303)                                                        \
  X(Pass, 304)                                                             \
  X(PassReply, 305)                                                        \
  X(Stat, 306)                                                             \
  X(StatReply, 307)                                                        \
  X(Stls, 308)                                                             \
  X(StlsReply, 309)                                                        \
  X(Retr, 310)                                                             \
  X(Top, 311)                                                              \
  X(RetrLine, 312)                                                         \
  X(RetrievalEnd, 313)                                                     \
  X(TopLine, 314)                                                          \
  X(Dele, 315)                                                             \
  X(DeleReply, 316)                                                        \
  X(List, 317)                                                             \
  X(ListReply, 318)                                                        \
  X(Uidl, 320)                                                             \
  X(UidlLine, 321)                                                         \
  X(Pop3Auth, 322)                                                         \
  X(Pop3AuthReply, 323)                                                    \
  X(Pop3Capa, 324)                                                         \
  X(Pop3CapaReply, 325)                                                    \
  X(Pop3CapaLine, 326)                                                     \
  /* IMAP: 400-419 the session, 420-439 the mailbox functions, then */     \
  /* the folder functions, the end of a session, a command's rest. */      \
  X(ImapStart, 400)                                                        \
  X(ImapGreeting, 401)                                                     \
  X(ImapCapability, 402)                                                   \
  X(ImapCapabilityReply, 403)                                              \
  X(ImapStartTls, 404)                                                     \
  X(ImapStartTlsReply, 405)                                                \
  X(ImapLogin, 406)                                                        \
  X(ImapLoginReply, 407)                                                   \
  X(ImapAuthenticate, 408)                                                 \
  X(ImapAuthenticateReply, 409)                                            \
  X(ImapEnable, 410)                                                       \
  X(ImapEnableReply, 411)                                                  \
  X(ImapSelect, 412)                                                       \
  X(ImapSelectReply, 413)                                                  \
  X(ImapNoop, 420)                                                         \
  X(ImapNoopReply, 421)                                                    \
  X(ImapFetchSize, 422)                                                    \
  X(ImapFetchSizeReply, 423)                                               \
  X(ImapFetchUid, 424)                                                     \
  X(ImapFetchUidReply, 425)                                                \
  X(ImapFetchLines, 426)                                                   \
  X(ImapFetchLinesReply, 427)                                              \
  X(ImapFetchFile, 428)                                                    \
  X(ImapFetchFileReply, 429)                                               \
  X(ImapMarkDeleted, 430)                                                  \
  X(ImapMarkDeletedReply, 431)                                             \
  X(ImapList, 440)                                                         \
  X(ImapListReply, 441)                                                    \
  X(ImapSearch, 442)                                                       \
  X(ImapSearchReply, 443)                                                  \
  X(ImapStore, 444)                                                        \
  X(ImapStoreReply, 445)                                                   \
  X(ImapCopy, 446)                                                         \
  X(ImapCopyReply, 447)                                                    \
  X(ImapCopyDelete, 448)                                                   \
  X(ImapCopyDeleteReply, 449)                                              \
  X(ImapExpunge, 450)                                                      \
  X(ImapExpungeReply, 451)                                                 \
  X(ImapAppendCount, 452)                                                  \
  X(ImapAppend, 453)                                                       \
  X(ImapAppendData, 454)                                                   \
  X(ImapAppendReply, 455)                                                  \
  X(ImapCreate, 456)                                                       \
  X(ImapCreateReply, 457)                                                  \
  X(ImapIdle, 460)                                                         \
  X(ImapIdleStart, 461)                                                    \
  X(ImapIdleWait, 462)                                                     \
  X(ImapIdleDone, 463)                                                     \
  X(ImapIdleReply, 464)                                                    \
  X(ImapPoll, 465)                                                         \
  X(ImapPollReply, 466)                                                    \
  X(ImapPollWait, 467)                                                     \
  X(ImapClose, 470)                                                        \
  X(ImapCloseReply, 471)                                                   \
  X(ImapLogout, 472)                                                       \
  X(ImapLogoutReply, 473)                                                  \
  X(ImapSendRest, 480)

enum class State : int32_t {
  // No work: the driver ends the work itself, with no row in the plan.
  Idle = 0,
#define PEL32_STATE_VALUE(name, number) name = number,
  PEL32_PLANNED_STATES(PEL32_STATE_VALUE)
#undef PEL32_STATE_VALUE
};

// Every state of the plan, once.
constexpr State kPlannedStates[] = {
#define PEL32_STATE_ITEM(name, number) State::name,
    PEL32_PLANNED_STATES(PEL32_STATE_ITEM)
#undef PEL32_STATE_ITEM
};

// The number a state has in the channel's fields and in the log.
constexpr int32_t stateNumber(State state) { return static_cast<int32_t>(state); }

// The state's name ("Helo"), for traces and test messages; "?" for a number
// that names no state.
const char* stateName(int32_t state);

}  // namespace pel
