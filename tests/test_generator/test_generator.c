/* A stand-in for the spectrogram library, for tests only.
 *
 * It exports the same entry as the real library and does what the test asks
 * of it through the environment, then writes down what it was given:
 *
 *   VORL_TEST_RESULT      the int to return (default 0)
 *   VORL_TEST_PROGRESS    fractions to report, comma separated ("0,0.5,1")
 *   VORL_TEST_NULL_SIZE   when "1", progress is reported with a null context
 *   VORL_TEST_ERRORS      messages to report, separated by '|'; the entry
 *                         "NULL" reports a null message
 *   VORL_TEST_THREADS     when N > 1, N threads make all those reports at once
 *   VORL_TEST_RECORD      file that receives "key=value" lines: count, argv[i],
 *                         progress_context (the int behind it, or "null"),
 *                         error_context ("null" or "set"), current_folder
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define test_export __declspec(dllexport)
#else
#include <pthread.h>
#include <unistd.h>
#define test_export __attribute__((visibility("default")))
#endif

typedef void (*progress_callback)(float fraction, int* size);
typedef void (*error_callback)(const char* message, void* context);

struct reports {
    progress_callback on_progress;
    int* progress_context;
    error_callback on_error;
    void* error_context;
};

static void make_reports(const struct reports* r)
{
    const char* progress = getenv("VORL_TEST_PROGRESS");
    const char* errors = getenv("VORL_TEST_ERRORS");
    int* size = r->progress_context;
    const char* null_size = getenv("VORL_TEST_NULL_SIZE");
    if (null_size && strcmp(null_size, "1") == 0) size = NULL;

    if (progress && *progress) {
        const char* p = progress;
        for (;;) {
            char* end = NULL;
            double fraction = strtod(p, &end);
            if (end == p) break;
            r->on_progress((float)fraction, size);
            if (*end != ',') break;
            p = end + 1;
        }
    }
    if (errors && *errors) {
        char message[1024];
        const char* p = errors;
        for (;;) {
            const char* bar = strchr(p, '|');
            size_t length = bar ? (size_t)(bar - p) : strlen(p);
            if (length >= sizeof message) length = sizeof message - 1;
            memcpy(message, p, length);
            message[length] = '\0';
            r->on_error(strcmp(message, "NULL") == 0 ? NULL : message, r->error_context);
            if (!bar) break;
            p = bar + 1;
        }
    }
}

#ifdef _WIN32
static DWORD WINAPI report_thread(LPVOID arg)
{
    make_reports((const struct reports*)arg);
    return 0;
}
#else
static void* report_thread(void* arg)
{
    make_reports((const struct reports*)arg);
    return NULL;
}
#endif

static void record(int count, char** argv, const int* progress_context, const void* error_context)
{
    const char* path = getenv("VORL_TEST_RECORD");
    FILE* out;
    char folder[4096];
    int i;
    if (!path || !*path) return;
    out = fopen(path, "w");
    if (!out) return;
    fprintf(out, "count=%d\n", count);
    for (i = 0; i < count && i < 16; ++i) fprintf(out, "argv[%d]=%s\n", i, argv[i] ? argv[i] : "(null)");
    if (progress_context)
        fprintf(out, "progress_context=%d\n", *progress_context);
    else
        fprintf(out, "progress_context=null\n");
    fprintf(out, "error_context=%s\n", error_context ? "set" : "null");
#ifdef _WIN32
    if (!GetCurrentDirectoryA(sizeof folder, folder)) folder[0] = '\0';
#else
    if (!getcwd(folder, sizeof folder)) folder[0] = '\0';
#endif
    fprintf(out, "current_folder=%s\n", folder);
    fclose(out);
}

test_export int vorl_generate_spectrogram(int count, char** argv, progress_callback on_progress,
                                          int* progress_context, error_callback on_error,
                                          void* error_context)
{
    struct reports r;
    const char* threads_text = getenv("VORL_TEST_THREADS");
    const char* result_text = getenv("VORL_TEST_RESULT");
    int threads = threads_text ? atoi(threads_text) : 1;

    record(count, argv, progress_context, error_context);

    r.on_progress = on_progress;
    r.progress_context = progress_context;
    r.on_error = on_error;
    r.error_context = error_context;

    if (threads <= 1) {
        make_reports(&r);
    } else {
        int i;
        if (threads > 64) threads = 64;
#ifdef _WIN32
        HANDLE handles[64];
        for (i = 0; i < threads; ++i) handles[i] = CreateThread(NULL, 0, report_thread, &r, 0, NULL);
        for (i = 0; i < threads; ++i) {
            if (handles[i]) {
                WaitForSingleObject(handles[i], INFINITE);
                CloseHandle(handles[i]);
            }
        }
#else
        pthread_t ids[64];
        int started[64];
        for (i = 0; i < threads; ++i) started[i] = pthread_create(&ids[i], NULL, report_thread, &r) == 0;
        for (i = 0; i < threads; ++i)
            if (started[i]) pthread_join(ids[i], NULL);
#endif
    }
    return result_text ? atoi(result_text) : 0;
}
