// The version check and the patch download (see version_check.h).
//
// Limits on what comes from outside: a patch description is read up to
// UPDATE_MAX_DESCRIPTION bytes (a longer one is refused), a signature file up
// to 4096 bytes; description fetches speak http and https only and follow no
// redirect, patch and signature fetches speak https only (plain http to
// 127.0.0.1 in a build for the tests). A patch is written as "<name>.tmp" and
// takes its own name only once its signature has verified, so an unchecked
// download never replaces a file.
//
// [SECTION] state
// [SECTION] internet requests
// [SECTION] version request and reply
// [SECTION] patch description
// [SECTION] patch page
// [SECTION] user-interface calls
// [SECTION] download
// [SECTION] starting the patch
#include "core/version_check.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <type_traits>
#include <arpa/inet.h>
#include <fcntl.h>
#include <nettle/eddsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "fs/files.h"
#include "core/print.h"
#include "core/str.h"
#include "core/text_parser.h"
#include "net/net_chan.h"
#include "core/client_services.h"
#include "core/server_services.h"
#include "sys/sys.h"
#include "sys/sys_console.h"
#include "sys/sys_net.h"

#ifndef DOZIVE_PATCH_KEY_HEX
// Overridable from the build. PatchKey decodes it as hex and accepts only exactly two digits for
// each byte of the key, which makes 64 digits for the 32 bytes of an Ed25519 key.
#define DOZIVE_PATCH_KEY_HEX ""
#endif
#ifndef DOZIVE_PATCH_TEST_BUILD
#define DOZIVE_PATCH_TEST_BUILD 0
#endif

namespace {

// [SECTION] state

constexpr const char *kDefaultMaster = "master.zorv.net";
constexpr const char *kAgent = "DOZIVE";
constexpr int kMaxSignatureFile = 4096;
constexpr int kValueCopy = 1024;   // a Downloads value is read through this many bytes
// Counts the name without the ".tmp" that DownloadPatch appends while the transfer runs.
constexpr int kMaxFileName = 259;  // longest local name of a patch

using steadyClock = std::chrono::steady_clock;

// The version request and its reply. The request thread writes, the main
// thread reads; the lock keeps the address whole.
std::atomic<int32_t> requestBusy{0};
// Guards requestSent, masterAddress and requestTime, which belong together: a reply is judged
// against all three.
std::mutex requestLock;
// True only while a reply is awaited. A new request clears it first and sets it again once the
// address is known; an accepted reply clears it too.
bool requestSent = false;
netAddress_t masterAddress{};
steadyClock::time_point requestTime;
// SplitURL stores it in lower case, so Update_PatchURLAllowed can compare it directly. While it is
// empty no patch URL is allowed.
std::string replyHost;  // host of the URL the master's reply named

// The patch.
textParser_t *patchParser = nullptr;
// Points into patchParser's tree and must never outlive it; DestroyPatch clears the two together.
textGroup_t *patchGroup = nullptr;
// The description's IgnoreID, or 0 when it has none. Choice -3 writes it to sys_versionignore.
uint32_t patchId = 0;

// The one stop signal of a download, set by the user's cancel and by failures alike. The wait
// loop, WriteToFile and AbortCheck all watch it, and DownloadPatch clears it at its start.
std::atomic<int32_t> downloadAbort{0};
// Frames run during a download; a choice made from one of them may only cancel it.
bool downloading = false;

// While this is null, Update_ParsePatchInfo writes patch.htm instead of opening a menu.
void (*openPatchMenu)() = nullptr;
updateTestHooks_t testHooks{};

bool DedicatedHost() {
    return Cvar_IntOf("dedicated") != 0;
}

// Exactly 2 * size hex digits into out.
bool DecodeHex(const char *text, size_t textLength, uint8_t *out, size_t size) {
    // Checking the length first keeps the loop inside both buffers. On a later failure, out may
    // already hold some decoded bytes, so callers must not use it after false.
    if (textLength != 2 * size) {
        return false;
    }
    for (size_t i = 0; i < size; i++) {
        const int high = Util_HexDigitValue(text[2 * i]);
        const int low = Util_HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The first digit is the upper half of the byte: "a7" gives 10 << 4 | 7, which is 167.
        out[i] = uint8_t(high << 4 | low);
    }
    return true;
}

// The built-in public key; false when the build holds none.
bool PatchKey(uint8_t key[ED25519_KEY_SIZE]) {
    const char *hex = DOZIVE_PATCH_KEY_HEX;
    return DecodeHex(hex, strlen(hex), key, ED25519_KEY_SIZE);
}

// [SECTION] internet requests

// The libcurl calls the requests make. The library is opened on the first
// request, not at program start: it and the libraries it brings are a large
// share of the start-up of a program that mostly never asks for a version.
struct curlCalls_t {
    CURLcode (*global_init)(long flags);
    CURL *(*easy_init)();
    CURLcode (*easy_setopt)(CURL *request, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL *request);
    CURLcode (*easy_getinfo)(CURL *request, CURLINFO info, ...);
    void (*easy_cleanup)(CURL *request);
    const char *(*easy_strerror)(CURLcode code);
    curl_slist *(*slist_append)(curl_slist *list, const char *text);
    void (*free)(void *block);
    CURLU *(*url)();
    void (*url_cleanup)(CURLU *parts);
    CURLUcode (*url_set)(CURLU *parts, CURLUPart what, const char *text, unsigned int flags);
    CURLUcode (*url_get)(const CURLU *parts, CURLUPart what, char **text, unsigned int flags);
};

// Filled only inside the call_once of StartCurlOnce. Use it only after that function has returned
// true; from then on the pointers no longer change and need no lock.
curlCalls_t curlCalls;
bool curlLoaded = false;

// Opens libcurl and starts it, once; false (with a line on the console the
// first time) when it is not installed.
bool StartCurlOnce() {
    static std::once_flag once;
    // Callers arriving together wait here for the first one. A failed load also counts as done, so
    // the warning is printed once and the library is not looked for again in this run.
    std::call_once(once, [] {
        void *library = nullptr;
        for (const char *name : {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"}) {
            if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) {
                break;
            }
        }
        // Takes the pointer by reference so that the symbol is cast to that member's own type.
        // With no library it yields null, which ends the chain of finds below at the first name.
        auto find = [library](auto &call, const char *name) {
            call = library ? reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name))
                           : nullptr;
            return call != nullptr;
        };
        curlCalls_t &c = curlCalls;
        // All or nothing: if one symbol is missing curlLoaded stays false, so no caller meets a
        // half-filled table.
        const bool complete =
            find(c.global_init, "curl_global_init") && find(c.easy_init, "curl_easy_init") &&
            find(c.easy_setopt, "curl_easy_setopt") && find(c.easy_perform, "curl_easy_perform") &&
            find(c.easy_getinfo, "curl_easy_getinfo") && find(c.easy_cleanup, "curl_easy_cleanup") &&
            find(c.easy_strerror, "curl_easy_strerror") && find(c.slist_append, "curl_slist_append") &&
            find(c.free, "curl_free") && find(c.url, "curl_url") && find(c.url_cleanup, "curl_url_cleanup") &&
            find(c.url_set, "curl_url_set") && find(c.url_get, "curl_url_get");
        if (!complete) {
            Com_PrintMessage("WARNING: libcurl could not be loaded; no version checks or downloads\n");
            return;
        }
        c.global_init(CURL_GLOBAL_DEFAULT);
        curlLoaded = true;
    });
    return curlLoaded;
}

// A request for the URL with the agent name, the proxy of the environment,
// no cache and no redirects, restricted to the protocols named. Null when no
// session could be opened.
CURL *OpenRequest(const char *url, const char *protocols, char *errorText) {
    if (!StartCurlOnce()) {
        Util_strncpyz(errorText, "libcurl is not installed", CURL_ERROR_SIZE);
        return nullptr;
    }
    CURL *request = curlCalls.easy_init();
    if (!request) {
        return nullptr;
    }
    // An empty text is the sign that libcurl gave no detail; FetchText and DownloadThread then
    // fall back to easy_strerror.
    errorText[0] = '\0';
    curlCalls.easy_setopt(request, CURLOPT_URL, url);
    curlCalls.easy_setopt(request, CURLOPT_USERAGENT, kAgent);
    curlCalls.easy_setopt(request, CURLOPT_PROTOCOLS_STR, protocols);
    // A redirect therefore arrives as its own 3xx status, which the callers reject because it is
    // not 200. Following it would let a transfer leave the host that Update_PatchURLAllowed
    // approved.
    curlCalls.easy_setopt(request, CURLOPT_FOLLOWLOCATION, 0L);
    curlCalls.easy_setopt(request, CURLOPT_FRESH_CONNECT, 1L);
    curlCalls.easy_setopt(request, CURLOPT_FORBID_REUSE, 1L);
    // Keeps libcurl from using signals for its timeouts, which does not suit a program that runs
    // transfers on a second thread.
    curlCalls.easy_setopt(request, CURLOPT_NOSIGNAL, 1L);
    curlCalls.easy_setopt(request, CURLOPT_CONNECTTIMEOUT, 15L);
    // A stalled transfer ends rather than holding the program.
    curlCalls.easy_setopt(request, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With the limit above: less than 1 byte a second over 60 seconds ends the transfer. A slow
    // patch that keeps moving has no total limit here, while FetchText adds one of 30 seconds.
    curlCalls.easy_setopt(request, CURLOPT_LOW_SPEED_TIME, 60L);
    // libcurl keeps this pointer, so the caller's buffer of CURL_ERROR_SIZE bytes must live until
    // the request is cleaned up.
    curlCalls.easy_setopt(request, CURLOPT_ERRORBUFFER, errorText);
    // libcurl does not copy a header list, so it must outlast each request using it. This one is
    // built on the first request, shared by the later ones and never freed.
    static curl_slist *noCache = curlCalls.slist_append(curlCalls.slist_append(nullptr, "Cache-Control: no-cache"),
                                                   "Pragma: no-cache");
    curlCalls.easy_setopt(request, CURLOPT_HTTPHEADER, noCache);
    return request;
}

// Scheme and host of a URL (the host in lower case); false when it does not parse.
bool SplitURL(const char *url, std::string *scheme, std::string *host) {
    if (!StartCurlOnce()) {
        return false;
    }
    CURLU *parts = curlCalls.url();
    if (!parts) {
        return false;
    }
    bool ok = false;
    char *schemeText = nullptr;
    char *hostText = nullptr;
    // With flags 0 a URL without a scheme is refused rather than guessed at. The chain stops at
    // the first failure, leaving the texts not yet fetched null.
    if (curlCalls.url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curlCalls.url_get(parts, CURLUPART_SCHEME, &schemeText, 0) == CURLUE_OK &&
        curlCalls.url_get(parts, CURLUPART_HOST, &hostText, 0) == CURLUE_OK) {
        *scheme = schemeText;
        *host = hostText;
        // Host names do not depend on case, so lowering them here lets callers compare with == and
        // !=. The cast is needed because tolower is undefined for negative char values.
        for (char &c : *host) {
            c = char(tolower(static_cast<unsigned char>(c)));
        }
        ok = true;
    }
    // Reached on success and failure alike. Both pointers start as null, and freeing null does
    // nothing.
    curlCalls.free(schemeText);
    curlCalls.free(hostText);
    curlCalls.url_cleanup(parts);
    return ok;
}

// Serves both the patch and its signature, so the two are always fetched under the same
// restriction.
const char *PatchProtocols() {
    return DOZIVE_PATCH_TEST_BUILD ? "http,https" : "https";
}

// Collects a response for WriteToMemory. tooLong records that the limit ended the transfer, since
// libcurl reports that only as a general write error.
struct memoryBody_t {
    std::string text;
    size_t limit;
    bool tooLong;
};

size_t WriteToMemory(char *data, size_t size, size_t count, void *context) {
    auto *body = static_cast<memoryBody_t *>(context);
    const size_t length = size * count;
    // The test comes before the append, so text never grows past the limit. With a limit of 4096
    // and 4000 bytes held, a block of 96 still fits and one of 97 is refused.
    if (body->text.size() + length > body->limit) {
        body->tooLong = true;
        // Returning a count other than the one offered makes libcurl end the transfer.
        return 0;
    }
    body->text.append(data, length);
    return length;
}

enum fetchResult_t { FETCH_OK, FETCH_NO_SESSION, FETCH_FAILED, FETCH_STATUS, FETCH_TOO_LONG };

// The whole body of a 200 response, at most `limit` bytes. On FETCH_FAILED
// errorText holds the reason.
fetchResult_t FetchText(const char *url, const char *protocols, size_t limit, std::string *out,
                        char *errorText) {
    CURL *request = OpenRequest(url, protocols, errorText);
    if (!request) {
        return FETCH_NO_SESSION;
    }
    memoryBody_t body{{}, limit, false};
    curlCalls.easy_setopt(request, CURLOPT_WRITEFUNCTION, WriteToMemory);
    curlCalls.easy_setopt(request, CURLOPT_WRITEDATA, &body);
    curlCalls.easy_setopt(request, CURLOPT_TIMEOUT, 30L);
    const CURLcode result = curlCalls.easy_perform(request);
    // Stays 0 when no response came. It must be read before easy_cleanup, which destroys the
    // handle.
    long status = 0;
    curlCalls.easy_getinfo(request, CURLINFO_RESPONSE_CODE, &status);
    curlCalls.easy_cleanup(request);
    // Tested before the result code: the refused write also makes easy_perform fail, and the
    // caller would otherwise be told FETCH_FAILED.
    if (body.tooLong) {
        return FETCH_TOO_LONG;
    }
    if (result != CURLE_OK) {
        if (!errorText[0]) {
            Util_strncpyz(errorText, curlCalls.easy_strerror(result), CURL_ERROR_SIZE);
        }
        return FETCH_FAILED;
    }
    // libcurl counts a 404 page as a successful transfer, so the status needs its own check. out
    // is left untouched on each failure.
    if (status != 200) {
        return FETCH_STATUS;
    }
    *out = std::move(body.text);
    return FETCH_OK;
}

// [SECTION] patch description

void DestroyPatch() {
    // Frees the tree that patchGroup and each pair and value found through it point into; none of
    // them may be used afterwards. Calling this with no patch held is harmless.
    if (patchParser) {
        TextParser_Delete(patchParser);
    }
    patchParser = nullptr;
    patchGroup = nullptr;
    patchId = 0;
}

// Answers null when no patch is held, so callers test one pointer for both "no patch" and "no such
// key".
const textPair_t *PatchPair(const char *key) {
    return patchGroup ? TextGroup_LookupPair(patchGroup, key) : nullptr;
}

// Counts from 0 along the linked list. With three values, index 2 gives the third and index 3 runs
// off the end and gives null.
const textValue_t *DownloadValue(int32_t index) {
    const textPair_t *downloads = PatchPair("Downloads");
    if (!downloads || index < 0) {
        return nullptr;
    }
    const textValue_t *value = downloads->values;
    for (int32_t i = 0; value && i < index; i++) {
        value = value->next;
    }
    return value;
}

// [SECTION] patch page

// Text from outside goes into the page with its markup characters escaped.
void WriteEscaped(FILE *f, const char *text) {
    // Works character by character, so an ampersand it has written is never escaped a second time.
    // The double quote matters because Update_WritePatchPage puts URLs inside a quoted attribute.
    for (const char *c = text; *c; c++) {
        switch (*c) {
        case '&': fputs("&amp;", f); break;
        case '<': fputs("&lt;", f); break;
        case '>': fputs("&gt;", f); break;
        case '"': fputs("&quot;", f); break;
        default: fputc(*c, f); break;
        }
    }
}

// [SECTION] download

struct downloadJob_t {
    // The job lives on the stack of DownloadPatch, which must join the download thread before it
    // returns or touches request, file or the plain flags.
    CURL *request;
    FILE *file;
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> total{0};  // the response's Content-Length; -1 unknown
    // Held by the main thread for each whole frame and by the download thread for each cvar it
    // sets, so the two never work on cvars at once. Being timed, it lets either side give up
    // rather than wait without end.
    std::timed_mutex lock;
    std::atomic<int32_t> done{0};
    bool started = false;    // a 200 response began (download thread only until done)
    bool badStatus = false;  // the response was not 200
    bool openFailed = false; // no response at all
    char errorText[CURL_ERROR_SIZE];
};

// Keeps the program running while a patch loads. It is called with the job's lock held, and a
// choice made in such a frame comes back through Update_ChooseAction.
void RunDownloadFrame() {
    if (testHooks.runFrame) {
        testHooks.runFrame();
        return;
    }
    if (sysLayerHooks.inputFrame) {
        sysLayerHooks.inputFrame();
    }
    Com_RunFrame();
}

size_t WriteToFile(char *data, size_t size, size_t count, void *context) {
    auto *job = static_cast<downloadJob_t *>(context);
    // Returning 0 for a block that holds data ends the transfer, here and at the failures below.
    if (downloadAbort) {
        return 0;
    }
    // The status is known by the time the first block arrives. Checking it before the write keeps
    // the body of an error page out of the file.
    if (!job->started) {
        long status = 0;
        curlCalls.easy_getinfo(job->request, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            job->badStatus = true;
            return 0;
        }
        // libcurl also reports -1 when the response names no length; DownloadThread then skips its
        // length comparison.
        curl_off_t length = -1;
        curlCalls.easy_getinfo(job->request, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        job->total = length;
        job->started = true;
    }
    const size_t length = size * count;
    if (fwrite(data, 1, length, job->file) != length) {
        return 0;
    }
    job->received += int64_t(length);
    const int64_t received = job->received;
    // An unknown length becomes 0, which shows as 0k and 0.00% and avoids dividing by it.
    const int64_t total = job->total > 0 ? int64_t(job->total) : 0;
    char progress[128];
    // For 512000 of 2048000 bytes this gives "Downloaded 500k/2000k (25.00%)".
    snprintf(progress, sizeof(progress), "Downloaded %dk/%dk (%5.2f%%)", int(received / 1024),
             int(total / 1024), total > 0 ? double(received) / double(total) * 100.0 : 0.0);
    // A progress text may be dropped, since a later block brings a newer one. Waiting longer would
    // hold the transfer up for the length of a frame.
    if (job->lock.try_lock_for(std::chrono::milliseconds(10))) {
        Cvar_SetForced("ui_downloadstatus", progress);
        job->lock.unlock();
    }
    return length;
}

// Ends a transfer that waits for data once the user has cancelled.
int AbortCheck(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return downloadAbort ? 1 : 0;
}

void DownloadThread(downloadJob_t *job) {
    curlCalls.easy_setopt(job->request, CURLOPT_WRITEFUNCTION, WriteToFile);
    curlCalls.easy_setopt(job->request, CURLOPT_WRITEDATA, job);
    // libcurl leaves progress callbacks off by default; without this 0 AbortCheck would never be
    // called and a cancel would wait for the next data.
    curlCalls.easy_setopt(job->request, CURLOPT_NOPROGRESS, 0L);
    curlCalls.easy_setopt(job->request, CURLOPT_XFERINFOFUNCTION, AbortCheck);
    const CURLcode result = curlCalls.easy_perform(job->request);
    // After a cancel, or a failure that already set the flag, there is nothing left to classify,
    // and the status text is left alone.
    if (!downloadAbort) {
        long status = 0;
        curlCalls.easy_getinfo(job->request, CURLINFO_RESPONSE_CODE, &status);
        // Catches a refusal without a body, for which WriteToFile was never called.
        if (result == CURLE_OK && status != 200) {
            job->badStatus = true;
        }
        if (job->badStatus) {
            downloadAbort = 1;
        } else if (result != CURLE_OK && !job->started && status == 0) {
            // No status and no data means that no HTTP response came at all, as when the host
            // cannot be reached. The text is kept in the job and printed by the main thread after
            // the join.
            if (!job->errorText[0]) {
                Util_strncpyz(job->errorText, curlCalls.easy_strerror(result), CURL_ERROR_SIZE);
            }
            job->openFailed = true;
            downloadAbort = 1;
        } else if (result != CURLE_OK ||
                   (job->total >= 0 && job->received != job->total)) {
            // The connection broke off (or the length did not hold).
            if (job->lock.try_lock_for(std::chrono::milliseconds(1000))) {
                // Also reached when 5000 bytes were announced and only 4200 came. The wait is a
                // full second, unlike the 10 ms for progress, because no later step sets this
                // text.
                Cvar_SetForced("ui_downloadstatus", "Download Failed!");
                job->lock.unlock();
            }
            downloadAbort = 1;
        }
    }
    // Must stay the last step: it tells the wait loop that the thread has finished with the job.
    job->done = 1;
}

void FailDownload(const char *status) {
    // Sets a cvar without the job's lock, so it is called only before the download thread starts
    // or after it was joined.
    downloadAbort = 1;
    Cvar_SetForced("ui_downloadstatus", status);
}

// The patch's signature from "<url>.sig" checked against the built-in key.
bool PatchAuthentic(const char *url, const char *path) {
    uint8_t key[ED25519_KEY_SIZE];
    // Checked first, so nothing is fetched when no signature could be verified anyway.
    if (!PatchKey(key)) {
        Com_PrintMessage("Patch refused: this program holds no key to check patches with\n");
        return false;
    }
    const std::string signatureURL = std::string(url) + ".sig";
    std::string signature;
    char errorText[CURL_ERROR_SIZE];
    // A missing, oversized or failed signature fetch all count as no signature, and the patch is
    // refused.
    if (FetchText(signatureURL.c_str(), PatchProtocols(), kMaxSignatureFile, &signature, errorText) != FETCH_OK) {
        Com_PrintMessage("Patch refused: no signature at %s\n", signatureURL.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    // Reads the finished file back from disk rather than the bytes as they arrived, so a damaged
    // write is caught too. The whole patch is held in memory because the verification takes it in
    // one piece.
    FILE *f = fopen(path, "rb");
    if (!f) {
        return false;
    }
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), f)) > 0) {
        data.insert(data.end(), block, block + n);
    }
    const bool readError = ferror(f) != 0;
    fclose(f);
    // A read error ends the loop above just as the end of the file does, so it has to be told
    // apart here.
    if (readError || !Update_VerifySignature(data.data(), data.size(), signature.c_str(), key)) {
        Com_PrintMessage("Patch refused: its signature does not verify\n");
        return false;
    }
    return true;
}

// Runs on the main thread from start to end: check the name and URL, load into a ".tmp" file on a
// second thread while frames keep running, verify, rename, start. Each failure returns early, and
// once the ".tmp" file exists it is removed on failure.
void DownloadPatch(const char *value) {
    char label[kValueCopy];
    char url[kValueCopy];
    if (!Update_SplitDownload(value, label, sizeof(label), url, sizeof(url))) {
        return;
    }
    Cvar_SetForced("ui_downloadsite", label);
    // Clears what an earlier cancel or failure left behind; otherwise the wait loop and the
    // callbacks would stop at once.
    downloadAbort = 0;
    Com_PrintMessage("Downloading URL: %s", url);

    // The local name is what follows the last slash, so it holds no directory and lands in the
    // working directory. A URL ending in a slash leaves no name and is refused.
    const char *slash = strrchr(url, '/');
    if (!slash || !slash[1] || strlen(slash + 1) > size_t(kMaxFileName)) {
        Com_PrintMessage("....   could not determine file\n");
        FailDownload("Could not download file!");
        return;
    }
    const std::string name = slash + 1;
    Com_PrintMessage("to %s\n", name.c_str());
    // Comes before any connection is opened or file created for the patch.
    if (!Update_PatchURLAllowed(url)) {
        Com_PrintMessage("Patch refused: %s is not an https address of the update host\n", url);
        FailDownload("Could not download file!");
        return;
    }

    downloadJob_t job;
    job.request = OpenRequest(url, PatchProtocols(), job.errorText);
    if (!job.request) {
        Com_PrintMessage("Could not open internet session!\n");
        FailDownload("Could not open internet session!");
        return;
    }
    const std::string partial = name + ".tmp";
    job.file = fopen(partial.c_str(), "wb");
    if (!job.file) {
        curlCalls.easy_cleanup(job.request);
        FailDownload("Could not create download file!");
        return;
    }

    std::thread thread;
    try {
        thread = std::thread(DownloadThread, &job);
    } catch (const std::system_error &) {
        // The thread could not be started. The flag skips the wait loop and leads through the
        // shared cleanup below, which closes and removes the partial file.
        downloadAbort = 1;
    }
    // Each round sleeps 20 ms before a frame, so at most about 50 frames a second run. If the lock
    // is not free within 100 ms the round goes without a frame and the flags are looked at again.
    while (thread.joinable() && !downloadAbort && !job.done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (job.lock.try_lock_for(std::chrono::milliseconds(100))) {
            RunDownloadFrame();
            job.lock.unlock();
        }
    }
    if (thread.joinable()) {
        // Even after a cancel the thread may still be inside libcurl; the request, the file and
        // the job can be released only once it has ended.
        thread.join();
    }
    curlCalls.easy_cleanup(job.request);
    // Buffered data may reach the disk only now, so a full disk can show up first as a failed
    // close.
    const bool writeError = fclose(job.file) != 0;
    if (job.openFailed) {
        Com_PrintMessage("Error: %s\n", job.errorText);
        Com_PrintMessage("Could not download file %s\n", url);
        Cvar_SetForced("ui_downloadstatus", "Could not download file!");
    } else if (job.badStatus) {
        Cvar_SetForced("ui_downloadstatus", "Could not download file!");
    } else if (writeError && !downloadAbort) {
        FailDownload("Download Failed!");
    }
    // The common end for a cancel and for each failed transfer: nothing below sees an incomplete
    // file.
    if (downloadAbort) {
        remove(partial.c_str());
        return;
    }
    if (!PatchAuthentic(url, partial.c_str())) {
        Cvar_SetForced("ui_downloadstatus", "Download Failed!");
        remove(partial.c_str());
        return;
    }
    // On the same directory this replaces an existing file of that name in one step, so the name
    // never refers to a half-written patch.
    if (rename(partial.c_str(), name.c_str()) != 0) {
        Cvar_SetForced("ui_downloadstatus", "Could not create download file!");
        remove(partial.c_str());
        return;
    }
    // A file made by fopen has no execute permission, and Update_RunAndQuit refuses a file it may
    // not execute.
    chmod(name.c_str(), 0755);
    Update_RunAndQuit(name.c_str(), false);
    // Reached only when Update_RunAndQuit came back without starting the patch, or when a test
    // hook took the call; a real start ends the process.
    Com_PrintMessage("Could not start %s\n", name.c_str());
}

}  // namespace

// [SECTION] version request and reply

void Update_Init() {
    Cvar_Get("sys_master", kDefaultMaster, 0);
    Cvar_Get("ui_downloadsize", "", 0);
    Cvar_Get("ui_downloadsite", "", 0);
    Cvar_Get("ui_downloadstatus", "", 0);
    Cmd_AddCommand("checkversion", Update_CheckVersionCommand);
}

namespace {
// The request thread works on a copy of the host name: cvars belong to the
// main thread.
void SendVersionRequestTo(std::string master, int32_t side) {
    // Lets one request run at a time. exchange tests and sets in one step, so of two threads
    // arriving together just one goes on; the other leaves without a message.
    if (requestBusy.exchange(1)) {
        return;
    }
    {
        // A reply to an earlier request no longer counts.
        std::lock_guard<std::mutex> hold(requestLock);
        requestSent = false;
    }
    netAddress_t address{};
    if (NET_ParseAddress(master.c_str(), &address) && address.type == NA_IP) {
        // The port is stored in network byte order, and this replaces any port given in the host
        // text.
        address.port = htons(UPDATE_MASTER_PORT);
        {
            // The state is recorded before the request is sent. In the other order a quick reply
            // could arrive while requestSent is still false and be dropped.
            std::lock_guard<std::mutex> hold(requestLock);
            masterAddress = address;
            requestSent = true;
            requestTime = steadyClock::now();
        }
        NET_SendOutOfBandText(side, address, "version %s", "1.00");
    }
    requestBusy = 0;
}
}  // namespace

void Update_SendVersionRequest() {
    // Does its work on the calling thread, unlike the checkversion command, which hands the same
    // function to a thread of its own.
    SendVersionRequestTo(Cvar_TextOf("sys_master"), DedicatedHost() ? NS_SERVER : NS_CLIENT);
}

void Update_CheckVersionCommand() {
    if (!Sys_HasInternetConnection()) {
        Com_PrintMessage("Cannot check version: internet connection not present!\n");
        return;
    }
    Com_PrintMessage("Checking version...\n");
    try {
        // The string is built here, on the main thread. Passing the bare pointer would leave the
        // copy to the new thread, when the cvar's text may already have changed. The detached
        // thread is never waited for.
        std::thread(SendVersionRequestTo, std::string(Cvar_TextOf("sys_master")),
                    int32_t(DedicatedHost() ? NS_SERVER : NS_CLIENT))
            .detach();
    } catch (const std::system_error &) {
    }
}

void Update_ReceiveVersionURL(netAddress_t from, const char *url) {
    if (!url) {
        return;
    }
    std::string scheme;
    std::string host;
    {
        std::lock_guard<std::mutex> hold(requestLock);
        // Drops a reply nobody asked for or one from another sender, without a message. Neither
        // uses up the pending request, so the true reply can still be taken.
        if (!requestSent || !NET_CompareAdr(from, masterAddress)) {
            return;
        }
        // The steady clock does not jump when the system time is set, so the window cannot stretch
        // or shrink.
        const auto age = steadyClock::now() - requestTime;
        if (age > std::chrono::milliseconds(UPDATE_REPLY_WINDOW_MSEC)) {
            return;
        }
        // One reply per request: a copy arriving later is not taken again.
        requestSent = false;
    }
    // The lock has been released by now; holding it across the fetch would block a new request for
    // as long as the fetch takes.
    Com_PrintMessage("Received version update URL: %s\n", url);
    if (!SplitURL(url, &scheme, &host) || (scheme != "http" && scheme != "https")) {
        Com_PrintMessage("Error: %s is not an http or https address\n", url);
        Com_PrintMessage("Could not download file %s\n", url);
        return;
    }
    // Set before the description is parsed, because parsing may open the menu from which a
    // download is chosen, and that download is allowed only from this host.
    replyHost = host;
    std::string text;
    char errorText[CURL_ERROR_SIZE];
    // Blocks the calling thread, for up to the 30 seconds FetchText allows.
    switch (FetchText(url, "http,https", UPDATE_MAX_DESCRIPTION, &text, errorText)) {
    case FETCH_NO_SESSION:
        Com_PrintMessage("Could not open internet session!\n");
        return;
    case FETCH_FAILED:
        Com_PrintMessage("Error: %s\n", errorText);
        Com_PrintMessage("Could not download file %s\n", url);
        return;
    case FETCH_TOO_LONG:
        Com_PrintMessage("Error: the patch description is longer than %d bytes\n", UPDATE_MAX_DESCRIPTION);
        Com_PrintMessage("Could not download file %s\n", url);
        return;
    case FETCH_STATUS:
        return;
    case FETCH_OK:
        break;
    }
    Update_ParsePatchInfo(text.c_str());
}

void Update_ParsePatchInfo(const char *text) {
    // The old patch goes first, so a description that fails to parse leaves no patch rather than
    // the previous one.
    DestroyPatch();
    patchParser = TextParser_New();
    const char *cursor = text;
    if (!TextParser_Parse(patchParser, &cursor, true, false) ||
        !(patchGroup = TextGroup_FindChildGroup(&patchParser->root, "Patch"))) {
        Com_PrintMessage("   Invalid patch file\n");
        DestroyPatch();
        return;
    }
    if (const textPair_t *ignore = PatchPair("IgnoreID")) {
        const char *value = TextPair_FirstValue(ignore);
        patchId = value ? uint32_t(strtoul(value, nullptr, 10)) : 0;
        // Both texts go through the same conversion, so they compare as numbers: "007" matches
        // "7". A match drops the patch before anything is printed or opened.
        if (patchId == uint32_t(strtoul(Cvar_TextOf("sys_versionignore"), nullptr, 10))) {
            DestroyPatch();
            return;
        }
    }
    Com_PrintMessage("New version found:\n");
    const struct {
        const char *key;
        const char *format;
    } singles[] = {
        {"FromVersion", "   From Version: %s\n"},
        {"ToVersion", "   To Version: %s\n"},
        {"Size", "   Size: %s\n"},
    };
    for (const auto &single : singles) {
        const textPair_t *pair = PatchPair(single.key);
        const char *value = pair ? TextPair_FirstValue(pair) : nullptr;
        // Text from the description is only ever an argument; the formats come from the table
        // above, so a percent sign in it is printed as it stands.
        if (value) {
            Com_PrintMessage(single.format, value);
        }
    }
    if (const textPair_t *size = PatchPair("Size")) {
        const char *value = TextPair_FirstValue(size);
        char sizeText[32];
        // Size is given in bytes and shown in whole kilobytes, rounded down: "3145728" becomes
        // "3072k" and "1000" becomes "0k".
        snprintf(sizeText, sizeof(sizeText), "%dk", int(strtoll(value ? value : "0", nullptr, 10) / 1024));
        Cvar_SetForced("ui_downloadsize", sizeText);
    }
    const struct {
        const char *key;
        const char *heading;
    } lists[] = {
        {"Description", "   Description:\n"},
        {"Downloads", "   Download Locations:\n"},
    };
    for (const auto &list : lists) {
        if (const textPair_t *pair = PatchPair(list.key)) {
            Com_PrintMessage("%s", list.heading);
            for (const textValue_t *value = pair->values; value; value = value->next) {
                Com_PrintMessage("      %s\n", value->text);
            }
        }
    }
    if (openPatchMenu) {
        openPatchMenu();
        return;
    }
    Update_WritePatchPage(false);
    Com_PrintMessage("\"patch.htm\" has been created in Zorv's startup directory.\n");
    Com_PrintMessage("Please load that file in your browser for download instructions.\n");
}

void Update_WritePatchPage(bool open) {
    FILE *f = fopen("patch.htm", "w");
    if (!f) {
        return;
    }
    // With no patch held all five are null, and the page has only its heading.
    const textPair_t *from = PatchPair("FromVersion");
    const textPair_t *to = PatchPair("ToVersion");
    const textPair_t *description = PatchPair("Description");
    const textPair_t *size = PatchPair("Size");
    const textPair_t *downloads = PatchPair("Downloads");
    fputs("<html>\n", f);
    fputs("<h1><center>Zorv Update</center></h1><br><br>\n", f);
    const char *fromText = from ? TextPair_FirstValue(from) : nullptr;
    const char *toText = to ? TextPair_FirstValue(to) : nullptr;
    if (fromText && toText) {
        fputs("Version Upgrade from <b>", f);
        WriteEscaped(f, fromText);
        fputs("</b> to <b>", f);
        WriteEscaped(f, toText);
        fputs("</b><br><br>\n", f);
    }
    if (description) {
        fputs("<b>Description:</b><br>\n", f);
        for (const textValue_t *value = description->values; value; value = value->next) {
            WriteEscaped(f, value->text);
            fputs("<br>\n", f);
        }
    }
    fputs("<br>\n", f);
    const char *sizeText = size ? TextPair_FirstValue(size) : nullptr;
    if (sizeText) {
        fputs("<b>Download Size:</b> ", f);
        WriteEscaped(f, sizeText);
        fputs("<br><br>\n", f);
    }
    if (downloads) {
        fputs("<b>Download Locations:</b><br>\n", f);
        for (const textValue_t *value = downloads->values; value; value = value->next) {
            char label[kValueCopy];
            char url[kValueCopy];
            // A value without a URL has nothing to link to and is left out of the page.
            if (!Update_SplitDownload(value->text, label, sizeof(label), url, sizeof(url))) {
                continue;
            }
            fputs("<a href=\"", f);
            WriteEscaped(f, url);
            fputs("\">", f);
            WriteEscaped(f, label);
            fputs("</a><br>\n", f);
        }
    }
    fputs("</html>\n\n", f);
    fclose(f);
    // Only after fclose, so that the page is completely written before another program reads it.
    if (open) {
        Update_RunAndQuit("patch.htm", true);
    }
}

// [SECTION] user-interface calls

void Update_GetPatchDescription(char *buffer, int size) {
    if (size <= 0) {
        return;
    }
    // The lines are joined first and cut once at the end, so a long description fills the buffer
    // up to size - 1 characters.
    std::string text;
    if (const textPair_t *description = PatchPair("Description")) {
        for (const textValue_t *value = description->values; value; value = value->next) {
            text += value->text;
            text += '\n';
        }
    }
    Util_strncpyz(buffer, text.c_str(), size);
}

int32_t Update_DownloadCount() {
    const textPair_t *downloads = PatchPair("Downloads");
    int32_t count = 0;
    // Counts a value even when it cannot be split into label and URL, so that 0 up to count - 1
    // are the same indexes DownloadValue takes.
    for (const textValue_t *value = downloads ? downloads->values : nullptr; value; value = value->next) {
        count++;
    }
    return count;
}

void Update_GetDownloadLabel(int32_t index, char *buffer, int size) {
    if (size <= 0) {
        return;
    }
    buffer[0] = '\0';
    const textValue_t *value = DownloadValue(index);
    if (!value) {
        return;
    }
    char label[kValueCopy];
    char url[kValueCopy];
    // A value with no URL part is shown whole, so its entry still has a text.
    Util_strncpyz(buffer, Update_SplitDownload(value->text, label, sizeof(label), url, sizeof(url))
                              ? label : value->text, size);
}

void Update_ChooseAction(int32_t choice) {
    // Handled before the guards below, since a cancel has to work while downloading is true.
    if (choice == -2) {
        downloadAbort = 1;
        return;
    }
    // A dedicated server has no one to choose; it never downloads or opens anything.
    if (!patchGroup || DedicatedHost() || downloading) {
        return;
    }
    if (choice == -3) {
        char id[16];
        // The largest 32-bit value, 4294967295, has 10 digits and fits with its terminator.
        snprintf(id, sizeof(id), "%u", patchId);
        Cvar_SetForced("sys_versionignore", id);
        return;
    }
    if (choice == -1) {
        Update_WritePatchPage(true);
        return;
    }
    if (choice < 0) {
        return;
    }
    const textValue_t *value = DownloadValue(choice);
    if (!value) {
        return;
    }
    char copy[kValueCopy];
    // DownloadPatch gets a copy because it runs frames: if one of them replaced the patch,
    // DestroyPatch would free the text this value points to.
    Util_strncpyz(copy, value->text, sizeof(copy));
    downloading = true;
    DownloadPatch(copy);
    downloading = false;
}

// [SECTION] host hookup

void Update_SetPatchMenuOpener(void (*open)()) {
    openPatchMenu = open;
}

bool Update_SplitDownload(const char *value, char *label, int labelSize, char *url, int urlSize) {
    char copy[kValueCopy];
    Util_strncpyz(copy, value, sizeof(copy));
    // The first " http" divides the value, and it matches https as well. The space is overwritten,
    // so the label ends before it and the URL starts at the "h". Without a match label and url
    // stay unset.
    char *cut = strstr(copy, " http");
    if (!cut) {
        return false;
    }
    *cut = '\0';
    Util_strncpyz(label, copy, labelSize);
    Util_strncpyz(url, cut + 1, urlSize);
    return true;
}

bool Update_PatchURLAllowed(const char *url) {
    std::string scheme;
    std::string host;
    // Refuses everything until a master's reply has named a host, then any URL whose host differs
    // from it in more than case.
    if (replyHost.empty() || !SplitURL(url, &scheme, &host) || host != replyHost) {
        return false;
    }
    if (scheme == "https") {
        return true;
    }
    // The tests serve patches from a plain local server.
    return DOZIVE_PATCH_TEST_BUILD && scheme == "http" && host == "127.0.0.1";
}

bool Update_VerifySignature(const uint8_t *data, size_t length, const char *signatureText,
                            const uint8_t *publicKey) {
    const char *begin = signatureText;
    // The signature comes from a text file, so spaces and line ends around the digits are ignored.
    // White space between digits still makes DecodeHex fail.
    while (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n') {
        begin++;
    }
    size_t textLength = strlen(begin);
    // The length test comes first so that a text of nothing but white space never reads before its
    // start.
    while (textLength > 0 && strchr(" \t\r\n", begin[textLength - 1])) {
        textLength--;
    }
    // 64 bytes, so the trimmed text must have exactly 128 hex digits.
    uint8_t signature[ED25519_SIGNATURE_SIZE];
    if (!DecodeHex(begin, textLength, signature, sizeof(signature))) {
        return false;
    }
    // The key must point to ED25519_KEY_SIZE bytes. nettle answers 1 for a valid signature and 0
    // otherwise.
    return ed25519_sha512_verify(publicKey, length, data, signature) != 0;
}

// [SECTION] starting the patch

void Update_RunAndQuit(const char *fileName, bool useShell) {
    if (testHooks.start) {
        testHooks.start(fileName, useShell);
        return;
    }
    if (DedicatedHost()) {
        return;
    }
    // A bare name such as "patch.htm" becomes "./patch.htm": it then names the file in the working
    // directory and cannot be taken for an option if it starts with a dash.
    const std::string path = strchr(fileName, '/') ? std::string(fileName) : "./" + std::string(fileName);
    // Checked while the program can still carry on; after the shutdown below there is no way back
    // to the caller.
    if (!useShell && access(path.c_str(), X_OK) != 0) {
        return;
    }
    // The child waits on the gate until the program has shut down, then
    // becomes the patch (or the desktop's opener of the page).
    int gate[2];
    // Close-on-exec keeps the pipe out of the program the child turns into.
    if (pipe2(gate, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(gate[0]);
        close(gate[1]);
        return;
    }
    if (child == 0) {
        // The child must drop its own copy of the write end, or its read would never see the end
        // of the pipe.
        close(gate[1]);
        char byte;
        // Nothing is ever written: read returns 0 once the parent's end closes, even if the parent
        // dies early. Only an interrupted read is repeated.
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        if (useShell) {
            execlp("xdg-open", "xdg-open", path.c_str(), static_cast<char *>(nullptr));
        } else {
            execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        }
        // Reached only when the exec failed. _exit skips the exit handlers and the buffered output
        // that the child inherited from the parent.
        _exit(127);
    }
    close(gate[0]);
    SV_ShutdownServer("");
    CL_Shutdown();
    Com_Teardown();
    FS_Teardown();
    if (sysLayerHooks.inputTeardown) {
        sysLayerHooks.inputTeardown();
    }
    Sys_DestroyConsoleWindow();
    // _exit does not flush stdio, so pending console output would be lost without this.
    fflush(stdout);
    // Opens the gate, and so has to follow the whole teardown: the patch must not start while this
    // program still uses its files.
    close(gate[1]);
    _exit(1);
}

// [SECTION] tests

void Update_SetTestHooks(const updateTestHooks_t *hooks) {
    // Copies the hooks, so the caller's struct need not live on. Null restores normal behaviour.
    testHooks = hooks ? *hooks : updateTestHooks_t{};
}

void Update_ResetForTest() {
    DestroyPatch();
    std::lock_guard<std::mutex> hold(requestLock);
    requestSent = false;
    masterAddress = netAddress_t{};
    replyHost.clear();
    downloadAbort = 0;
}

void Update_AgeRequestForTest(int msec) {
    std::lock_guard<std::mutex> hold(requestLock);
    // Moves the request into the past, so a test can let the reply window run out without waiting.
    requestTime -= std::chrono::milliseconds(msec);
}
