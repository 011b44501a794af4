/* gmime_read: the peer of readbench in the reader case of bench/run.sh,
 * reading the same messages from memory with GMime 3 and decoding the same
 * parts into files.
 *
 *   gmime_read --out DIR [--repeat N] MESSAGE...
 *
 * Every MESSAGE file is read into memory first. Then, N times over, each
 * message is parsed from a memory stream and its attachments are decoded
 * into DIR/rN/M (N the round, M the message's place from 1), a folder made
 * for it before it starts. A part is saved when it is a leaf with a file
 * name (filename, else name) or with "Content-Disposition: attachment"; a
 * message part that qualifies so is written whole, one that does not is
 * read on. Names are taken after their last '/', '\' or ':', without
 * control characters, "noname" (or "noname.eml") when nothing is left, and
 * "name(2).ext" when taken. Prints the line readbench prints:
 *
 *   messages M bytes B wall W cpu C attachments A
 */
#include <errno.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct Saver {
  const char* dir;
  long saved;
  int failed;
};

static double seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The file name a part is saved under, as the other readers of the case
 * make it, unique in the folder. */
static void choose_path(const char* dir, const char* name, const char* fallback, char* path,
                        size_t size) {
  char safe[256];
  const char* start = name != NULL ? name : "";
  for (const char* p = start; *p != 0; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') start = p + 1;
  }
  size_t n = 0;
  for (const char* p = start; *p != 0 && n + 1 < 200; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c >= 0x20 && c != 0x7f) safe[n++] = (char)c;
  }
  safe[n] = 0;
  if (strspn(safe, ".") == n) snprintf(safe, sizeof safe, "%s", fallback);
  snprintf(path, size, "%s/%s", dir, safe);
  for (int k = 2; access(path, F_OK) == 0; ++k) {
    const char* dot = strrchr(safe, '.');
    if (dot == NULL || dot == safe) {
      snprintf(path, size, "%s/%s(%d)", dir, safe, k);
    } else {
      snprintf(path, size, "%s/%.*s(%d)%s", dir, (int)(dot - safe), safe, k, dot);
    }
  }
}

/* A file written in pieces of 64 KiB, as the library writes its attachment
 * files, so that the writes are not the difference: GMime's own file
 * streams write each decoded block of about 3 KiB at once (and the stdio
 * one seeks before each). Only writing is asked of it. */
typedef struct {
  GMimeStream parent;
  int fd;
  size_t used;
  int failed;
  char* buffer;
} BenchFile;

enum { kBenchFileBuffer = 65536 };
typedef struct {
  GMimeStreamClass parent;
} BenchFileClass;

G_DEFINE_TYPE(BenchFile, bench_file, GMIME_TYPE_STREAM)

static int bench_file_drain(BenchFile* f) {
  size_t done = 0;
  while (done < f->used) {
    ssize_t n = write(f->fd, f->buffer + done, f->used - done);
    if (n <= 0) {
      f->failed = 1;
      return -1;
    }
    done += (size_t)n;
  }
  f->used = 0;
  return 0;
}

static ssize_t bench_file_read(GMimeStream* stream, char* buffer, size_t size) {
  (void)stream;
  (void)buffer;
  (void)size;
  return -1;
}

static ssize_t bench_file_write(GMimeStream* stream, const char* data, size_t size) {
  BenchFile* f = (BenchFile*)stream;
  size_t left = size;
  while (left > 0) {
    size_t room = kBenchFileBuffer - f->used;
    size_t n = left < room ? left : room;
    memcpy(f->buffer + f->used, data, n);
    f->used += n;
    data += n;
    left -= n;
    if (f->used == kBenchFileBuffer && bench_file_drain(f) != 0) return -1;
  }
  stream->position += (gint64)size;
  return (ssize_t)size;
}

static int bench_file_flush(GMimeStream* stream) { return bench_file_drain((BenchFile*)stream); }

static int bench_file_close(GMimeStream* stream) {
  BenchFile* f = (BenchFile*)stream;
  int result = f->fd >= 0 ? bench_file_drain(f) : 0;
  if (f->fd >= 0 && close(f->fd) != 0) result = -1;
  f->fd = -1;
  return result;
}

static gboolean bench_file_eos(GMimeStream* stream) {
  (void)stream;
  return FALSE;
}

static int bench_file_reset(GMimeStream* stream) {
  (void)stream;
  return -1;
}

static gint64 bench_file_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
  (void)offset;
  (void)whence;
  return stream->position;
}

static gint64 bench_file_tell(GMimeStream* stream) { return stream->position; }

static gint64 bench_file_length(GMimeStream* stream) { return stream->position; }

static GMimeStream* bench_file_substream(GMimeStream* stream, gint64 start, gint64 end) {
  (void)stream;
  (void)start;
  (void)end;
  return NULL;
}

static void bench_file_finalize(GObject* object) {
  bench_file_close((GMimeStream*)object);
  g_free(((BenchFile*)object)->buffer);
  G_OBJECT_CLASS(bench_file_parent_class)->finalize(object);
}

static void bench_file_class_init(BenchFileClass* klass) {
  GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
  G_OBJECT_CLASS(klass)->finalize = bench_file_finalize;
  stream->read = bench_file_read;
  stream->write = bench_file_write;
  stream->flush = bench_file_flush;
  stream->close = bench_file_close;
  stream->eos = bench_file_eos;
  stream->reset = bench_file_reset;
  stream->seek = bench_file_seek;
  stream->tell = bench_file_tell;
  stream->length = bench_file_length;
  stream->substream = bench_file_substream;
}

static void bench_file_init(BenchFile* f) {
  f->fd = -1;
  f->used = 0;
  f->failed = 0;
  f->buffer = g_malloc(kBenchFileBuffer);
}

static GMimeStream* open_file(struct Saver* s, const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    fprintf(stderr, "gmime_read: cannot create %s: %s\n", path, strerror(errno));
    s->failed = 1;
    return NULL;
  }
  BenchFile* f = g_object_new(bench_file_get_type(), NULL);
  g_mime_stream_construct((GMimeStream*)f, 0, -1);
  f->fd = fd;
  return (GMimeStream*)f;
}

static void close_file(struct Saver* s, GMimeStream* stream) {
  if (g_mime_stream_close(stream) != 0 || ((BenchFile*)stream)->failed) {
    fprintf(stderr, "gmime_read: cannot write a file in %s\n", s->dir);
    s->failed = 1;
  }
  g_object_unref(stream);
}

static int qualifies(GMimeObject* object, const char** name) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(object);
  *name = NULL;
  if (d != NULL) *name = g_mime_content_disposition_get_parameter(d, "filename");
  if (*name == NULL) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != NULL) *name = g_mime_content_type_get_parameter(type, "name");
  }
  return *name != NULL ||
         (d != NULL &&
          g_ascii_strcasecmp(g_mime_content_disposition_get_disposition(d), "attachment") == 0);
}

static void walk(struct Saver* s, GMimeObject* object) {
  if (s->failed) return;
  const char* name;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) walk(s, g_mime_multipart_get_part(multipart, i));
    return;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (qualifies(object, &name)) {
      char path[512];
      choose_path(s->dir, name, "noname.eml", path, sizeof path);
      GMimeStream* out = open_file(s, path);
      if (out == NULL) return;
      if (inner != NULL) g_mime_object_write_to_stream(GMIME_OBJECT(inner), NULL, out);
      close_file(s, out);
      ++s->saved;
    } else if (inner != NULL) {
      walk(s, g_mime_message_get_mime_part(inner));
    }
    return;
  }
  if (!GMIME_IS_PART(object) || !qualifies(object, &name)) return;
  char path[512];
  choose_path(s->dir, name, "noname", path, sizeof path);
  GMimeStream* out = open_file(s, path);
  if (out == NULL) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content != NULL && g_mime_data_wrapper_write_to_stream(content, out) < 0) {
    fprintf(stderr, "gmime_read: cannot write %s\n", path);
    s->failed = 1;
  }
  close_file(s, out);
  ++s->saved;
}

static char* load(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = malloc(n > 0 ? (size_t)n : 1);
  if (data == NULL || fread(data, 1, (size_t)n, f) != (size_t)n) {
    free(data);
    fclose(f);
    return NULL;
  }
  fclose(f);
  *size = (size_t)n;
  return data;
}

int main(int argc, char** argv) {
  const char* out = NULL;
  int repeat = 1;
  int first = 1;
  while (first + 1 < argc && strncmp(argv[first], "--", 2) == 0) {
    if (strcmp(argv[first], "--out") == 0) {
      out = argv[first + 1];
    } else if (strcmp(argv[first], "--repeat") == 0) {
      repeat = atoi(argv[first + 1]);
    } else {
      break;
    }
    first += 2;
  }
  if (out == NULL || repeat < 1 || first >= argc) {
    fprintf(stderr, "usage: gmime_read --out DIR [--repeat N] MESSAGE...\n");
    return 2;
  }
  int count = argc - first;
  GByteArray** arrays = calloc((size_t)count, sizeof *arrays);
  size_t bytes = 0;
  for (int m = 0; m < count; ++m) {
    size_t size = 0;
    char* data = load(argv[first + m], &size);
    if (data == NULL) {
      fprintf(stderr, "gmime_read: cannot read %s\n", argv[first + m]);
      return 1;
    }
    arrays[m] = g_byte_array_new_take((guint8*)data, size);
    bytes += size;
  }

  g_mime_init();
  long saved = 0;
  double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
  if (mkdir(out, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "gmime_read: cannot make %s\n", out);
    return 1;
  }
  for (int round = 0; round < repeat; ++round) {
    char dir[512];
    snprintf(dir, sizeof dir, "%s/r%d", out, round);
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
      fprintf(stderr, "gmime_read: cannot make %s\n", dir);
      return 1;
    }
    for (int m = 0; m < count; ++m) {
      snprintf(dir, sizeof dir, "%s/r%d/%d", out, round, m + 1);
      if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "gmime_read: cannot make %s\n", dir);
        return 1;
      }
      /* The stream reads the loaded bytes where they are, without a copy. */
      GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(arrays[m]);
      g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
      struct Saver s = {dir, 0, 0};
      if (message != NULL) {
        walk(&s, g_mime_message_get_mime_part(message));
        g_object_unref(message);
      }
      g_object_unref(parser);
      g_object_unref(stream);
      if (s.failed) return 1;
      saved += s.saved;
    }
  }
  double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  double wall = seconds(CLOCK_MONOTONIC) - wall0;
  printf("messages %ld bytes %zu wall %.6f cpu %.6f attachments %ld\n", (long)count * repeat,
         bytes * (size_t)repeat, wall, cpu, saved);
  g_mime_shutdown();
  return 0;
}
