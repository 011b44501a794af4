/* Calls PEL32.dll the way a Windows application that loads it at run time
 * does: by name with LoadLibraryA, every function found by its plain name
 * with GetProcAddress and called through a pointer of the standard calling
 * convention. It sends a message with a binary attachment to the SMTP server
 * and fetches it back from the POP3 server, and checks the attachment's
 * bytes; then reads the same mailbox over IMAP with each IMAP function.
 *
 *   dll_call_test.exe WORKDIR
 *
 * The servers come from the environment: SMTP_PORT, POP3_PORT, IMAP_PORT,
 * POP3_USER, POP3_PASSWORD (tests/servers/mail/start.sh writes them to
 * servers.env). WORKDIR
 * is an empty directory for the files of the run. Exit status 0 when every
 * check held. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "pel32.h"

typedef int32_t(WINAPI* IntFn)(int32_t);
typedef int32_t(WINAPI* VoidFn)(void);
typedef int32_t(WINAPI* IntIntFn)(int32_t, int32_t);
typedef int32_t(WINAPI* IntIntIntFn)(int32_t, int32_t, int32_t);
typedef int32_t(WINAPI* IntTextFn)(int32_t, const char*);
typedef int32_t(WINAPI* IntIntTextFn)(int32_t, int32_t, const char*);
typedef int32_t(WINAPI* IntIntAreaFn)(int32_t, int32_t, char*, int32_t);
typedef int32_t(WINAPI* ConnectFn)(int32_t, const char*, const char*, const char*);
typedef int32_t(WINAPI* SendFn)(int32_t, const char*, const char*, const char*, const char*,
                                const char*, const char*);
typedef int32_t(WINAPI* TextFn)(const char*);
typedef int32_t(WINAPI* LinesFn)(int32_t, int32_t, int32_t, char*, int32_t);
typedef int32_t(WINAPI* FileFn)(int32_t, int32_t, const char*, const char*, const char*);
typedef int32_t(WINAPI* BufferFn)(const char*, char*, int32_t);
typedef int32_t(WINAPI* ExtractTextFn)(const char*, const char*, char*, int32_t);
typedef int32_t(WINAPI* ExtractLineFn)(const char*, int32_t, char*, int32_t);
typedef int32_t(WINAPI* IntAreaIntFn)(int32_t, char*, int32_t);
typedef int32_t(WINAPI* SearchFn)(int32_t, const char*, char*, int32_t);
typedef int32_t(WINAPI* IntIntTextIntFn)(int32_t, int32_t, const char*, int32_t);
typedef int32_t(WINAPI* AppendFn)(int32_t, const char*, const char*, const char*);

static struct {
  IntFn attach;
  VoidFn release;
  IntFn driver, close, abort;
  IntIntIntFn integerParam;
  IntIntTextFn stringParam;
  IntIntAreaFn errorText;
  IntIntFn statistics;
  IntIntAreaFn debug;
  ConnectFn smtpConnect;
  SendFn sendEmail;
  IntTextFn verifyUser;
  TextFn verifyFormat;
  ConnectFn pop3Connect;
  IntFn getEmailCount;
  IntIntFn getEmailSize;
  IntIntAreaFn getEmailUID;
  IntIntFn deleteEmail;
  IntTextFn command;
  LinesFn getEmailLines;
  FileFn getEmailFile;
  BufferFn encodeBuffer, decodeBuffer;
  ExtractTextFn extractText;
  ExtractLineFn extractLine;
  IntAreaIntFn imapFolders;
  IntTextFn imapSelect, imapCreate;
  SearchFn imapSearch;
  IntIntTextIntFn imapFlags, imapCopy;
  AppendFn imapAppend;
  IntIntFn imapIdle;
} pel;

/* Every export by its plain name, with the slot its address goes to. */
static const struct {
  const char* name;
  FARPROC* slot;
} kExports[] = {
    {"pelAttach", (FARPROC*)&pel.attach},
    {"pelRelease", (FARPROC*)&pel.release},
    {"pelDriver", (FARPROC*)&pel.driver},
    {"pelClose", (FARPROC*)&pel.close},
    {"pelAbort", (FARPROC*)&pel.abort},
    {"pelIntegerParam", (FARPROC*)&pel.integerParam},
    {"pelStringParam", (FARPROC*)&pel.stringParam},
    {"pelErrorText", (FARPROC*)&pel.errorText},
    {"pelStatistics", (FARPROC*)&pel.statistics},
    {"pelDebug", (FARPROC*)&pel.debug},
    {"pelSmtpConnect", (FARPROC*)&pel.smtpConnect},
    {"pelSendEmail", (FARPROC*)&pel.sendEmail},
    {"pelVerifyUser", (FARPROC*)&pel.verifyUser},
    {"pelVerifyFormat", (FARPROC*)&pel.verifyFormat},
    {"pelPop3Connect", (FARPROC*)&pel.pop3Connect},
    {"pelGetEmailCount", (FARPROC*)&pel.getEmailCount},
    {"pelGetEmailSize", (FARPROC*)&pel.getEmailSize},
    {"pelGetEmailUID", (FARPROC*)&pel.getEmailUID},
    {"pelDeleteEmail", (FARPROC*)&pel.deleteEmail},
    {"pelCommand", (FARPROC*)&pel.command},
    {"pelGetEmailLines", (FARPROC*)&pel.getEmailLines},
    {"pelGetEmailFile", (FARPROC*)&pel.getEmailFile},
    {"pelEncodeBuffer", (FARPROC*)&pel.encodeBuffer},
    {"pelDecodeBuffer", (FARPROC*)&pel.decodeBuffer},
    {"pelExtractText", (FARPROC*)&pel.extractText},
    {"pelExtractLine", (FARPROC*)&pel.extractLine},
    {"pelImapFolders", (FARPROC*)&pel.imapFolders},
    {"pelImapSelect", (FARPROC*)&pel.imapSelect},
    {"pelImapSearch", (FARPROC*)&pel.imapSearch},
    {"pelImapFlags", (FARPROC*)&pel.imapFlags},
    {"pelImapCopy", (FARPROC*)&pel.imapCopy},
    {"pelImapAppend", (FARPROC*)&pel.imapAppend},
    {"pelImapIdle", (FARPROC*)&pel.imapIdle},
    {"pelImapCreate", (FARPROC*)&pel.imapCreate},
};
#define EXPORT_COUNT (sizeof kExports / sizeof kExports[0])

static int failures = 0;

static void check(int ok, const char* what, long got) {
  if (ok) return;
  ++failures;
  printf("FAILED: %s (got %ld)\n", what, got);
}

/* On 32-bit Windows the called function removes its own arguments from the
 * stack. The stack pointer is read before and after each call: a function
 * that left its arguments (or took too many) shows as a difference. */
#if defined(__i386__)
#define STACK_POINTER(v) __asm__ volatile("movl %%esp, %0" : "=r"(v) : : "memory")
#else
#define STACK_POINTER(v) ((v) = 0)
#endif

#define CALL(result, call)                                  \
  do {                                                      \
    uintptr_t before_, after_;                              \
    STACK_POINTER(before_);                                 \
    (result) = (call);                                      \
    STACK_POINTER(after_);                                  \
    check(before_ == after_, "stack balanced after " #call, \
          (long)((intptr_t)after_ - (intptr_t)before_));    \
  } while (0)

#define EXPECT_RESULT(call, expected)                          \
  do {                                                         \
    int32_t r_;                                                \
    CALL(r_, call);                                            \
    check(r_ == (expected), #call " == " #expected, (long)r_); \
  } while (0)

static int envInt(const char* name) {
  const char* v = getenv(name);
  if (v == NULL) {
    printf("FAILED: %s is not set\n", name);
    exit(2);
  }
  return atoi(v);
}

static const char* envText(const char* name) {
  const char* v = getenv(name);
  if (v == NULL) {
    printf("FAILED: %s is not set\n", name);
    exit(2);
  }
  return v;
}

/* Reads a whole file; the size through *size. */
static char* readFile(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* bytes = (char*)malloc((size_t)*size + 1);
  if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
    free(bytes);
    bytes = NULL;
  }
  fclose(f);
  return bytes;
}

/* The attachment: every byte value, in an order that is not a plain run, and
 * a length that leaves a partial base64 group. */
#define ATTACHMENT_SIZE 70001
static unsigned char attachment[ATTACHMENT_SIZE];

static void makeAttachment(const char* path) {
  uint32_t x = 12345;
  for (int i = 0; i < ATTACHMENT_SIZE; ++i) {
    x = x * 1103515245u + 12345u;
    attachment[i] = i < 256 ? (unsigned char)i : (unsigned char)(x >> 16);
  }
  FILE* f = fopen(path, "wb");
  if (f == NULL || fwrite(attachment, 1, sizeof attachment, f) != sizeof attachment) {
    printf("FAILED: cannot write %s\n", path);
    exit(2);
  }
  fclose(f);
}

static void standAloneFunctions(void) {
  char area[128];
  EXPECT_RESULT(pel.verifyFormat("Ann <ann@example.test>"), 1);
  EXPECT_RESULT(pel.encodeBuffer("M", area, 1), 6);
  check(memcmp(area, "TQ==\r\n", 6) == 0, "base64 of \"M\"", 0);
  EXPECT_RESULT(pel.decodeBuffer("TWFu", area, 4), 3);
  check(memcmp(area, "Man", 3) == 0, "decoded \"TWFu\"", 0);
  EXPECT_RESULT(pel.extractText("From: a\r\nSubject: Hi\r\n", "subject:", area, sizeof area), 13);
  check(strcmp(area, "Subject: Hi\r\n") == 0, "extracted subject line", 0);
  EXPECT_RESULT(pel.extractLine("one\r\ntwo\r\n", 2, area, sizeof area), 5);
  check(strcmp(area, "two\r\n") == 0, "extracted second line", 0);
}

static void sendMessage(const char* attachmentPath) {
  char list[MAX_PATH + 32];
  snprintf(list, sizeof list, "%s|data.bin", attachmentPath);
  EXPECT_RESULT(pel.integerParam(0, PARAM_SMTP_SERVER_PORT, envInt("SMTP_PORT")), 1);
  EXPECT_RESULT(pel.smtpConnect(0, "127.0.0.1", "<alice@example.com>", NULL), 0);
  /* The test server answers VRFY with 252 (cannot verify, will try): not a
   * confirmed address. */
  EXPECT_RESULT(pel.verifyUser(0, "<pel@localhost>"), 0);
  EXPECT_RESULT(pel.sendEmail(0, "<pel@localhost>", NULL, NULL, "Through the DLL",
                              "One binary file is attached.", list),
                0);
  int32_t sent;
  CALL(sent, pel.statistics(0, 14));
  check(sent > ATTACHMENT_SIZE, "encoded attachment bytes counted", sent);
  char reply[256];
  int32_t n;
  CALL(n, pel.debug(0, 23, reply, sizeof reply));
  check(n > 0 && strncmp(reply, "250", 3) == 0, "last reply 250", n);
  EXPECT_RESULT(pel.close(0), 0);
}

static void fetchMessage(const char* work) {
  EXPECT_RESULT(pel.integerParam(1, PARAM_POP3_SERVER_PORT, envInt("POP3_PORT")), 1);
  EXPECT_RESULT(pel.pop3Connect(1, "127.0.0.1", envText("POP3_USER"), envText("POP3_PASSWORD")), 0);
  int32_t count;
  CALL(count, pel.getEmailCount(1));
  check(count >= 1, "a message in the mailbox", count);
  if (count < 1) return;
  int32_t size;
  CALL(size, pel.getEmailSize(1, count));
  check(size > ATTACHMENT_SIZE, "message size", size);
  char area[2048];
  int32_t n;
  CALL(n, pel.getEmailUID(1, count, area, sizeof area));
  check(n > 0, "unique id", n);
  CALL(n, pel.getEmailLines(1, count, 0, area, sizeof area));
  check(n > 0 && strstr(area, "Subject: Through the DLL") != NULL, "header of the message", n);
  EXPECT_RESULT(pel.command(1, "NOOP"), 0);

  char emailDir[MAX_PATH], attachDir[MAX_PATH], saved[MAX_PATH];
  snprintf(emailDir, sizeof emailDir, "%s\\", work);
  snprintf(attachDir, sizeof attachDir, "%s\\attachments\\", work);
  CreateDirectoryA(attachDir, NULL);
  EXPECT_RESULT(pel.getEmailFile(1, count, "fetched.eml", emailDir, attachDir), 0);
  EXPECT_RESULT(pel.statistics(1, 22), 1);
  CALL(n, pel.debug(1, 29, area, sizeof area));
  check(n > 0 && strcmp(area, "data.bin") == 0, "saved name data.bin", n);

  snprintf(saved, sizeof saved, "%sdata.bin", attachDir);
  long got = 0;
  char* bytes = readFile(saved, &got);
  check(bytes != NULL && got == ATTACHMENT_SIZE, "size of the fetched attachment", got);
  if (bytes != NULL && got == ATTACHMENT_SIZE) {
    check(memcmp(bytes, attachment, ATTACHMENT_SIZE) == 0, "bytes of the fetched attachment", 0);
  }
  free(bytes);

  /* The message is removed, so that a run on the other architecture finds
   * the mailbox as this one did. */
  EXPECT_RESULT(pel.deleteEmail(1, count), 0);
  EXPECT_RESULT(pel.close(1), 0);
}

/* The mailbox over IMAP, which the POP3 run left empty: a file appended,
 * the folders listed, INBOX selected, searched, flagged, copied and moved
 * within, waited on, and emptied again at the close. */
static void imapFunctions(const char* work) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\imap-out.eml", work);
  FILE* f = fopen(path, "wb");
  if (f == NULL || fputs("Subject: Through IMAP\n\nAppended through the DLL.\n", f) < 0) {
    printf("FAILED: cannot write %s\n", path);
    exit(2);
  }
  fclose(f);
  EXPECT_RESULT(pel.integerParam(1, PARAM_IMAP, 1), 1);
  EXPECT_RESULT(pel.integerParam(1, PARAM_IMAP_SERVER_PORT, envInt("IMAP_PORT")), 1);
  EXPECT_RESULT(pel.pop3Connect(1, "127.0.0.1", envText("POP3_USER"), envText("POP3_PASSWORD")), 0);
  EXPECT_RESULT(pel.imapAppend(1, "INBOX", path, "\\Seen"), 0);
  EXPECT_RESULT(pel.imapSelect(1, "INBOX"), 1);
  char area[512];
  int32_t n;
  CALL(n, pel.imapFolders(1, area, sizeof area));
  check(n >= 1 && strstr(area, "INBOX\r\n") != NULL, "INBOX among the folders", n);
  CALL(n, pel.imapSearch(1, "SUBJECT \"Through IMAP\"", area, sizeof area));
  check(n == 1, "the appended message found", n);
  const int32_t uid = atoi(area);
  EXPECT_RESULT(pel.imapFlags(1, uid, "\\Flagged", 1), 0);
  CALL(n, pel.imapSearch(1, "FLAGGED", area, sizeof area));
  check(n == 1 && atoi(area) == uid, "the flagged message found", n);
  EXPECT_RESULT(pel.imapFlags(1, uid, "\\Flagged", 0), 0);
  EXPECT_RESULT(pel.imapCopy(1, uid, "INBOX", 0), 0);
  /* A folder of this run's own is made, refused the second time, and takes
   * a copy. */
  char folder[64];
  snprintf(folder, sizeof folder, "Made %lu.%lu", (unsigned long)GetCurrentProcessId(),
           (unsigned long)GetTickCount());
  EXPECT_RESULT(pel.imapCreate(1, folder), 0);
  EXPECT_RESULT(pel.imapCreate(1, folder), PEL_ERR_IMAP_ERROR);
  EXPECT_RESULT(pel.imapCopy(1, uid, folder, 0), 0);
  /* Nothing new comes: the wait ends at its limit with the count. */
  EXPECT_RESULT(pel.imapIdle(1, 200), 2);
  EXPECT_RESULT(pel.imapCopy(1, uid, "INBOX", 1), 0);
  EXPECT_RESULT(pel.getEmailCount(1), 2);
  CALL(n, pel.getEmailUID(1, 1, area, sizeof area));
  check(n > 0 && strncmp(area, "+OK 1 ", 6) == 0, "unique id over IMAP", n);
  EXPECT_RESULT(pel.deleteEmail(1, 1), 0);
  EXPECT_RESULT(pel.deleteEmail(1, 2), 0);
  EXPECT_RESULT(pel.close(1), 0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: dll_call_test.exe WORKDIR\n");
    return 2;
  }
  const char* work = argv[1];
  setvbuf(stdout, NULL, _IONBF, 0);

  HMODULE dll = LoadLibraryA("PEL32.dll");
  if (dll == NULL) {
    printf("FAILED: LoadLibraryA(\"PEL32.dll\"): error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  for (size_t i = 0; i < EXPORT_COUNT; ++i) {
    *kExports[i].slot = GetProcAddress(dll, kExports[i].name);
    check(*kExports[i].slot != NULL, kExports[i].name, 0);
  }
  /* The names carry no decoration. */
  check(GetProcAddress(dll, "pelAttach@4") == NULL, "no decorated name pelAttach@4", 0);
  check(GetProcAddress(dll, "_pelAttach@4") == NULL, "no decorated name _pelAttach@4", 0);
  /* The fixed ordinals: 1 is pelAttach, 26 is pelExtractLine, 27 to 33 the
   * IMAP functions, 34 the folder's creation. */
  check(GetProcAddress(dll, MAKEINTRESOURCEA(1)) == *kExports[0].slot, "ordinal 1", 0);
  check(GetProcAddress(dll, MAKEINTRESOURCEA(26)) == *kExports[25].slot, "ordinal 26", 0);
  check(GetProcAddress(dll, MAKEINTRESOURCEA(27)) == *kExports[26].slot, "ordinal 27", 0);
  check(GetProcAddress(dll, MAKEINTRESOURCEA(33)) == *kExports[32].slot, "ordinal 33", 0);
  check(GetProcAddress(dll, MAKEINTRESOURCEA(34)) == *kExports[33].slot, "ordinal 34", 0);
  if (failures != 0) return 1;

  char attachmentPath[MAX_PATH];
  snprintf(attachmentPath, sizeof attachmentPath, "%s\\original.bin", work);
  makeAttachment(attachmentPath);

  EXPECT_RESULT(pel.attach(2), 1);
  char logPath[MAX_PATH];
  snprintf(logPath, sizeof logPath, "%s\\smtp-log.txt", work);
  int32_t logHandle;
  CALL(logHandle, pel.stringParam(0, STRPARAM_OPEN_LOG, logPath));
  check(logHandle > 0, "log file opened", logHandle);
  char text[64];
  EXPECT_RESULT(pel.errorText(0, -8, text, sizeof text), 17);
  EXPECT_RESULT(pel.driver(0), 0); /* an idle channel has nothing to do */
  standAloneFunctions();
  sendMessage(attachmentPath);
  fetchMessage(work);
  imapFunctions(work);
  EXPECT_RESULT(pel.abort(0), 1);
  EXPECT_RESULT(pel.release(), 1);

  long logSize = 0;
  char* log = readFile(logPath, &logSize);
  check(log != NULL && strstr(log, "*** pelSendEmail") != NULL, "the log file of channel 0",
        logSize);
  free(log);

  FreeLibrary(dll);
  printf("%s: %d failures, %u functions called through the DLL\n",
         failures == 0 ? "PASSED" : "FAILED", failures, (unsigned)EXPORT_COUNT);
  return failures == 0 ? 0 : 1;
}
