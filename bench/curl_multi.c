/* curl_multi: the peer of pelbench --total in bench/multi.py: many
 * transfers on one thread through libcurl's multi interface.
 *
 *   curl_multi --url URL --total N [--concurrent C] [--per-connection K]
 *              [--send FILE | --dir DIR [--count M]] [--starttls]
 *              [--cacert PEM] [--no-resume]
 *
 * C transfers run at once, N in all, in connections of K transfers: the
 * last transfer of each K is made with CURLOPT_FORBID_REUSE, so that its
 * connection closes after it, and the others leave theirs in the multi
 * handle's connection cache for the next transfer. TLS sessions are shared
 * by every transfer (a share handle holding CURL_LOCK_DATA_SSL_SESSION);
 * --no-resume turns every handle's session cache off.
 *
 * --send FILE: every transfer sends FILE (a whole message, CR LF line ends)
 * to URL (smtp:// or smtps://) from <bench@example.org> to
 * <sink@example.org>, read from memory. Otherwise every transfer fetches:
 * transfer n takes message (n mod M) + 1 of URL (pop3://HOST:PORT or
 * imap://HOST:PORT/INBOX, user and password "bench") into DIR/c<n>.eml.
 * --starttls asks for STARTTLS (CURLUSESSL_ALL); --cacert trusts that file
 * only. Prints one line:
 *
 *   done N transfers, C at once, in W ms (connections K, handshakes full F
 *   resumed R)
 *
 * and exits 1 with curl's text when a transfer fails. */
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct settings {
  const char* url;
  long total;
  long concurrent;
  long perConnection;
  const char* sendFile;
  const char* dir;
  long count;
  int starttls;
  const char* cacert;
  int resume;
};

struct slot {
  CURL* easy;
  FILE* out;
  size_t sent; /* bytes of the message given to curl so far */
  long left;   /* transfers left on the slot's present connection */
  char url[1024];
  char error[CURL_ERROR_SIZE];
};

static const char* message;
static size_t messageSize;
static long fullHandshakes;
static long resumedHandshakes;
static int handshakeIndex = -1;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Counts each connection's handshake once: TLS 1.3 reports a finished
 * handshake again for every ticket that arrives after it. */
static void onTlsInfo(const SSL* ssl, int where, int ret) {
  (void)ret;
  if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
  SSL* s = (SSL*)ssl;
  if (SSL_get_ex_data(s, handshakeIndex) != NULL) return;
  SSL_set_ex_data(s, handshakeIndex, s);
  if (SSL_session_reused(s))
    ++resumedHandshakes;
  else
    ++fullHandshakes;
}

static CURLcode onSslContext(CURL* easy, void* context, void* user) {
  (void)easy;
  (void)user;
  SSL_CTX_set_info_callback((SSL_CTX*)context, onTlsInfo);
  return CURLE_OK;
}

static size_t readMessage(char* buffer, size_t size, size_t items, void* user) {
  struct slot* s = user;
  size_t room = size * items;
  size_t left = messageSize - s->sent;
  size_t n = left < room ? left : room;
  memcpy(buffer, message + s->sent, n);
  s->sent += n;
  return n;
}

static size_t writeFile(char* data, size_t size, size_t items, void* user) {
  struct slot* s = user;
  return fwrite(data, size, items, s->out) * size;
}

static void die(const char* what, const char* text) {
  fprintf(stderr, "curl_multi: %s: %s\n", what, text);
  exit(1);
}

static long number(const char* option, const char* text, long low, long high) {
  char* end = NULL;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < low || v > high) {
    fprintf(stderr, "curl_multi: %s needs a number from %ld to %ld\n", option, low, high);
    exit(2);
  }
  return v;
}

static void readMessageFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) die("cannot read", path);
  char* text = NULL;
  size_t size = 0;
  char piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) {
    char* grown = realloc(text, size + n);
    if (grown == NULL) die("memory", path);
    text = grown;
    memcpy(text + size, piece, n);
    size += n;
  }
  fclose(f);
  message = text;
  messageSize = size;
}

/* Sets up transfer number `n` on the slot's handle. */
static void arm(struct slot* s, const struct settings* st, long n) {
  CURL* e = s->easy;
  if (s->left == 0) s->left = st->perConnection;
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, --s->left == 0 ? 1L : 0L);
  if (st->sendFile != NULL) {
    s->sent = 0;
    curl_easy_setopt(e, CURLOPT_URL, st->url);
    return;
  }
  const long m = n % st->count + 1;
  const int imap = strncmp(st->url, "imap", 4) == 0;
  snprintf(s->url, sizeof s->url, imap ? "%s;MAILINDEX=%ld" : "%s/%ld", st->url, m);
  curl_easy_setopt(e, CURLOPT_URL, s->url);
  char path[1024];
  snprintf(path, sizeof path, "%s/c%ld.eml", st->dir, n);
  s->out = fopen(path, "wb");
  if (s->out == NULL) die("cannot create", path);
}

static void setUp(struct slot* s, const struct settings* st, CURLSH* share,
                  struct curl_slist* recipients) {
  CURL* e = curl_easy_init();
  if (e == NULL) die("curl_easy_init", "failed");
  s->easy = e;
  curl_easy_setopt(e, CURLOPT_PRIVATE, s);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->error);
  if (share != NULL)
    curl_easy_setopt(e, CURLOPT_SHARE, share);
  else
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  if (st->cacert != NULL) {
    curl_easy_setopt(e, CURLOPT_CAINFO, st->cacert);
    curl_easy_setopt(e, CURLOPT_CAPATH, NULL);
  }
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  if (st->starttls) curl_easy_setopt(e, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
  if (st->sendFile != NULL) {
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, "<bench@example.org>");
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, (curl_off_t)messageSize);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(e, CURLOPT_READDATA, s);
  } else {
    curl_easy_setopt(e, CURLOPT_USERNAME, "bench");
    curl_easy_setopt(e, CURLOPT_PASSWORD, "bench");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, s);
  }
}

int main(int argc, char** argv) {
  struct settings st = {NULL, 0, 1, 1, NULL, NULL, 1, 0, NULL, 1};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--starttls") == 0) {
      st.starttls = 1;
      continue;
    }
    if (strcmp(a, "--no-resume") == 0) {
      st.resume = 0;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "curl_multi: %s needs a value\n", a);
      return 2;
    }
    const char* v = argv[++i];
    if (strcmp(a, "--url") == 0)
      st.url = v;
    else if (strcmp(a, "--total") == 0)
      st.total = number(a, v, 1, 10000000);
    else if (strcmp(a, "--concurrent") == 0)
      st.concurrent = number(a, v, 1, 1024);
    else if (strcmp(a, "--per-connection") == 0)
      st.perConnection = number(a, v, 1, 100000);
    else if (strcmp(a, "--send") == 0)
      st.sendFile = v;
    else if (strcmp(a, "--dir") == 0)
      st.dir = v;
    else if (strcmp(a, "--count") == 0)
      st.count = number(a, v, 1, 1000000);
    else if (strcmp(a, "--cacert") == 0)
      st.cacert = v;
    else {
      fprintf(stderr, "curl_multi: unknown option %s\n", a);
      return 2;
    }
  }
  if (st.url == NULL || st.total == 0 || (st.sendFile == NULL) == (st.dir == NULL)) {
    fprintf(stderr,
            "usage: curl_multi --url URL --total N [--concurrent C] [--per-connection K]\n"
            "                  [--send FILE | --dir DIR [--count M]] [--starttls]\n"
            "                  [--cacert PEM] [--no-resume]\n");
    return 2;
  }
  if (st.sendFile != NULL) readMessageFile(st.sendFile);
  if (st.concurrent > st.total) st.concurrent = st.total;

  curl_global_init(CURL_GLOBAL_DEFAULT);
  handshakeIndex = SSL_get_ex_new_index(0, NULL, NULL, NULL, NULL);
  CURLSH* share = NULL;
  if (st.resume) {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  struct curl_slist* recipients = curl_slist_append(NULL, "<sink@example.org>");
  CURLM* multi = curl_multi_init();
  /* One connection per transfer at a time: the cache keeps what is left. */
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, st.concurrent);

  struct slot* slots = calloc((size_t)st.concurrent, sizeof *slots);
  if (slots == NULL) die("memory", "slots");
  /* Each slot runs its connections' transfers one after another, taking the
   * next connection's worth while any are left. */
  long next = 0, done = 0, connections = 0;
  const double begin = now();
  for (long i = 0; i < st.concurrent; ++i) {
    setUp(&slots[i], &st, share, recipients);
    arm(&slots[i], &st, next++);
    curl_multi_add_handle(multi, slots[i].easy);
  }
  while (done < st.total) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) die("curl_multi_perform", curl_multi_strerror(mc));
    CURLMsg* msg;
    int queued;
    while ((msg = curl_multi_info_read(multi, &queued)) != NULL) {
      if (msg->msg != CURLMSG_DONE) continue;
      struct slot* s = NULL;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, (char**)&s);
      if (msg->data.result != CURLE_OK) die(curl_easy_strerror(msg->data.result), s->error);
      long made = 0;
      curl_easy_getinfo(s->easy, CURLINFO_NUM_CONNECTS, &made);
      connections += made;
      if (s->out != NULL) {
        if (fclose(s->out) != 0) die("cannot write", "a fetched message");
        s->out = NULL;
      }
      ++done;
      curl_multi_remove_handle(multi, s->easy);
      if (next < st.total) {
        arm(s, &st, next++);
        curl_multi_add_handle(multi, s->easy);
      }
    }
    if (done < st.total) {
      mc = curl_multi_poll(multi, NULL, 0, 1000, NULL);
      if (mc != CURLM_OK) die("curl_multi_poll", curl_multi_strerror(mc));
    }
  }
  const double ms = now() - begin;
  for (long i = 0; i < st.concurrent; ++i) curl_easy_cleanup(slots[i].easy);
  curl_multi_cleanup(multi);
  if (share != NULL) curl_share_cleanup(share);
  curl_slist_free_all(recipients);
  curl_global_cleanup();
  free(slots);
  printf(
      "done %ld transfers, %ld at once, in %.0f ms (connections %ld, handshakes full %ld "
      "resumed %ld)\n",
      done, st.concurrent, ms, connections, fullHandshakes, resumedHandshakes);
  return 0;
}
