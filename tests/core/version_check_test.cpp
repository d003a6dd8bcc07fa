// The version check: the master's "update" reply, the patch description, the
// patch page, the user's choices and the patch download against a small HTTP
// server on 127.0.0.1 that the tests script.
#include "core/version_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nettle/eddsa.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/cmd.h"
#include "core/cvar.h"
#include "sys/sys_net.h"
#include "tests/support/console_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/service_start.h"
#include "tests/support/temp_dir.h"

namespace {

// The private half of the test build's patch key.
const char kTestPrivateKey[] = "0365a0f7a3cec74886046a31b5d598d274e9c91119fa5207c054d251ef508269";

// Turns 64 hexadecimal digits into 32 bytes, two digits at a time: "7f" becomes 127. The text must
// have all 64 digits, as its length is not checked.
void KeyBytes(const char *hex, uint8_t *out) {
    for (int i = 0; i < 32; i++) {
        unsigned byte = 0;
        sscanf(hex + 2 * i, "%2x", &byte);
        out[i] = uint8_t(byte);
    }
}

// Builds the content of a signature file: the 64 signature bytes as 128 lower case digits and a
// newline. Signing needs the public half too, so it is derived from the private one. Another
// private key can be passed to get a well-formed signature that must not be accepted.
std::string SignatureText(const std::string &data, const char *privateHex = kTestPrivateKey) {
    uint8_t priv[32];
    uint8_t pub[32];
    KeyBytes(privateHex, priv);
    ed25519_sha512_public_key(pub, priv);
    uint8_t signature[ED25519_SIGNATURE_SIZE];
    ed25519_sha512_sign(pub, priv, data.size(), reinterpret_cast<const uint8_t *>(data.data()), signature);
    std::string hex;
    // Two digits and the terminator snprintf adds.
    char digits[3];
    for (uint8_t b : signature) {
        snprintf(digits, sizeof(digits), "%02x", b);
        hex += digits;
    }
    return hex + "\n";
}

// One scripted answer: the status, the body, and how many of its bytes are
// sent before the connection closes (all of them by default) or stalls.
struct reply_t {
    int status = 200;
    std::string body;
    // The Content-Length header still announces the whole body, so a smaller number here looks to
    // the client like a transfer that broke off.
    long sendBytes = -1;
    bool stallAfter = false;  // keep the connection open after the bytes sent
};

// An HTTP/1.0 server on 127.0.0.1 answering GET requests from a table of paths.
class ScriptedServer {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back for
    // url(). The thread starts last, once the listener is ready for it.
    ScriptedServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        listen(listener_, 8);
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for the thread, and only then is
    // the listener closed, so the thread cannot poll a closed descriptor.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    // Takes the lock because the server thread may be looking up a reply. Setting a path again
    // replaces its answer, which lets one test run several cases on the same path.
    void set(const std::string &path, const reply_t &reply) {
        std::lock_guard<std::mutex> hold(lock_);
        replies_[path] = reply;
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The lookup adds a zero entry for a path not requested so far, which is why this method is
    // not const.
    int requests(const std::string &path) {
        std::lock_guard<std::mutex> hold(lock_);
        return counts_[path];
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The wait is limited to 20 ms so that the loop soon notices the stop flag even when
            // no client connects.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            // Clients are answered one after the other on this thread, so a stalled answer also
            // keeps later requests waiting.
            Answer(client);
            close(client);
        }
    }
    void Answer(int client) {
        std::string request;
        char buffer[2048];
        // A request may arrive in pieces, so bytes are collected until the blank line that ends
        // the headers. A client that leaves earlier gets no answer and is not counted.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return;
            }
            request.append(buffer, size_t(n));
        }
        // The path stands between the first two spaces. In "GET /patch.txt HTTP/1.0" it starts at
        // 4 and the next space is at 14, which gives ten characters.
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        reply_t reply;
        {
            // The reply is copied under the lock and sent after it is released. Otherwise a
            // stalled answer would block set() and requests() in the test.
            std::lock_guard<std::mutex> hold(lock_);
            counts_[path]++;
            auto found = replies_.find(path);
            reply = found != replies_.end() ? found->second : reply_t{404, "missing", -1, false};
        }
        // The announced length is that of the whole body, even when fewer bytes are going to be
        // sent.
        std::string head = "HTTP/1.0 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\n\r\n";
        const size_t bodyBytes = reply.sendBytes < 0 ? reply.body.size() : size_t(reply.sendBytes);
        const std::string out = head + reply.body.substr(0, bodyBytes);
        // A client that has already hung up would otherwise raise SIGPIPE and end the whole test
        // program.
        send(client, out.data(), out.size(), MSG_NOSIGNAL);
        if (reply.stallAfter) {
            // Held open (no more bytes) until the client gives up or the server stops.
            for (int i = 0; i < 250 && !stop_; i++) {
                pollfd p{client, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && recv(client, buffer, sizeof(buffer), 0) <= 0) {
                    break;
                }
            }
        }
    }

    int listener_;
    int port_;
    std::atomic<bool> stop_{false};
    // Guards the reply table and the counters, which the test thread and the server thread both
    // use.
    std::mutex lock_;
    std::map<std::string, reply_t> replies_;
    std::map<std::string, int> counts_;
    std::thread thread_;
};

// A file that cannot be opened reads as empty, so a test that must tell the two apart uses
// Exists().
std::string ReadFile(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
            out.append(buffer, n);
        }
        fclose(f);
    }
    return out;
}

struct startRecord_t {
    int calls = 0;
    std::string file;
    std::string content;
    bool useShell = false;
};
// The hooks are plain functions without a context, so what they record lives in globals that SetUp
// resets for each test.
startRecord_t started;
int framesRun = 0;
bool cancelOnFrame = false;

// Stands in for starting the patch, which would end the test program. The file is read during the
// call, so the record holds what was on disk at that moment.
void RecordStart(const char *fileName, bool useShell) {
    started.calls++;
    started.file = fileName;
    started.useShell = useShell;
    started.content = ReadFile(fileName);
}

// Runs for the frames that go on during a download. When asked to, it acts like a user who presses
// everything at once: a second download, the patch page and finally cancel.
void CountFrame() {
    framesRun++;
    if (cancelOnFrame) {
        Update_ChooseAction(0);  // no second download inside the first
        // Opening the page has to be without effect during a download; the cancel test looks for
        // both the page and a start.
        Update_ChooseAction(-1);
        Update_ChooseAction(-2);
    }
}

const updateTestHooks_t kHooks = {RecordStart, CountFrame};

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// Each test runs in a temporary current directory with no patch, no request
// and the cvars at their defaults.
class VersionCheckTest : public ::testing::Test {
protected:
    // Console, cvars and the update code are set up once per process, so all that a test can
    // change is put back here by hand before each one.
    void SetUp() override {
        Console_StartOnce();
        Services_Once([] {
            Cvar_Get("dedicated", "0", 0);
            Cvar_Get("sys_versionignore", "0", CVAR_ARCHIVE);
            Update_Init();
        });
        // Patch files are written to the current directory, so each test moves into its own
        // temporary folder and remembers where it came from.
        getcwd(previous_, sizeof(previous_));
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
        Cvar_SetForced("dedicated", "0");
        Cvar_SetForced("sys_versionignore", "0");
        Cvar_SetForced("ui_downloadstatus", "");
        Cvar_SetForced("ui_downloadsize", "");
        Cvar_SetForced("ui_downloadsite", "");
        Cvar_SetForced("sys_master", "127.0.0.1");
        // Forgets the patch and request of the previous test; the hooks are installed before
        // anything can start a file.
        Update_ResetForTest();
        Update_SetTestHooks(&kHooks);
        started = startRecord_t{};
        framesRun = 0;
        cancelOnFrame = false;
    }
    // Runs before the members are destroyed, so the program has left the temporary folder by the
    // time that folder object goes.
    void TearDown() override {
        Update_SetTestHooks(nullptr);
        Update_SetPatchMenuOpener(nullptr);
        Update_ResetForTest();
        chdir(previous_);
    }

    // The same address as sys_master, with the port in network byte order, because a reply counts
    // only if it comes from the master that was asked.
    static netAddress_t Master() {
        netAddress_t address{};
        address.type = NA_IP;
        address.ip[0] = 127;
        address.ip[3] = 1;
        address.port = htons(UPDATE_MASTER_PORT);
        return address;
    }

    // The version request, then the master's reply naming the description.
    void ReplyWithDescription(const std::string &description) {
        server_.set("/patch.txt", reply_t{200, description});
        // The request has to come first, since a reply without an open request is dropped. Each
        // reply uses up its request, so every call of this helper sends a new one.
        Update_SendVersionRequest();
        Update_ReceiveVersionURL(Master(), server_.url("/patch.txt").c_str());
    }

    // A location is one quoted text, a label followed by the link. IgnoreID 7 differs from the
    // default of 0 in sys_versionignore, so the patch is not hidden.
    std::string Description(const std::string &downloadPath) {
        return "Patch\n{\n  IgnoreID 7\n  ToVersion 1.01\n  Downloads\n  [\n    \"Local " +
               server_.url(downloadPath) + "\"\n  ]\n}\n";
    }

    TempDir folder_;
    char previous_[4096] = {};
    ScriptedServer server_;
};

std::string Status() {
    return Cvar_TextOf("ui_downloadstatus");
}

// [SECTION] the patch description

TEST_F(VersionCheckTest, DescriptionPrintsEveryKeyPresentAndNothingForMissingOnes) {
    // Each row gives a description, the ignore value in force and the exact start of the output.
    // Keys that are absent must leave no line behind, not even their label.
    struct {
        const char *name;
        const char *text;
        const char *ignore;  // sys_versionignore
        const char *printed; // up to the patch page messages
        int downloads;
        const char *size;    // ui_downloadsize
    } cases[] = {
        {"every key",
         "Patch\n{\n IgnoreID 12\n FromVersion 1.00\n ToVersion 1.01\n Size 2048000\n"
         " Description\n [\n first line\n second line\n ]\n"
         " Downloads\n [\n \"Main https://example.net/p.run\"\n ]\n}\n",
         "0",
         "New version found:\n   From Version: 1.00\n   To Version: 1.01\n   Size: 2048000\n"
         "   Description:\n      first line\n      second line\n"
         "   Download Locations:\n      Main https://example.net/p.run\n",
         1, "2000k"},
        {"group name in any case, single description", "PATCH\n{\n Description only one\n}\n", "0",
         "New version found:\n   Description:\n      only one\n", 0, ""},
        {"no IgnoreID is always shown", "Patch\n{\n ToVersion 2\n}\n", "5",
         "New version found:\n   To Version: 2\n", 0, ""},
        {"IgnoreID other than the ignored one", "Patch\n{\n IgnoreID 6\n}\n", "5",
         "New version found:\n", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_SetForced("sys_versionignore", c.ignore);
        // Emptied in each round, because a description without Size must not be credited with the
        // value of the row before.
        Cvar_SetForced("ui_downloadsize", "");
        PrintCapture capture;
        Update_ParsePatchInfo(c.text);
        const std::string out = capture.take();
        // Only the beginning is compared; the messages about the patch page follow it and are
        // looked for separately.
        EXPECT_EQ(out.substr(0, strlen(c.printed)), c.printed);
        EXPECT_NE(out.find("\"patch.htm\" has been created in Zorv's startup directory.\n"
                           "Please load that file in your browser for download instructions.\n"),
                  std::string::npos) << out;
        EXPECT_EQ(Update_DownloadCount(), c.downloads);
        // The size is shown in units of 1024 bytes: 2048000 / 1024 = 2000.
        EXPECT_STREQ(Cvar_TextOf("ui_downloadsize"), c.size);
    }
}

TEST_F(VersionCheckTest, IgnoredOrInvalidDescriptionsLeaveNoPatch) {
    // An ignored patch is passed over silently, while a text without a Patch group, the empty one
    // included, prints a message. Neither leaves downloads or a page behind.
    struct {
        const char *text;
        const char *printed;
    } cases[] = {
        {"Patch\n{\n IgnoreID 9\n Downloads\n [\n \"a https://x/y\"\n ]\n}\n", ""},  // sys_versionignore 9
        {"Other\n{\n IgnoreID 1\n}\n", "   Invalid patch file\n"},
        {"", "   Invalid patch file\n"},
    };
    Cvar_SetForced("sys_versionignore", "9");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PrintCapture capture;
        Update_ParsePatchInfo(c.text);
        EXPECT_EQ(capture.take(), c.printed);
        EXPECT_EQ(Update_DownloadCount(), 0);
        EXPECT_FALSE(Exists("patch.htm"));
    }
}

TEST_F(VersionCheckTest, TrapsAnswerEmptyBeforeAnyDescription) {
    char buffer[64] = "untouched";
    EXPECT_EQ(Update_DownloadCount(), 0);
    Update_GetPatchDescription(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    // Filled again so that the next call has to clear the buffer itself.
    strcpy(buffer, "untouched");
    Update_GetDownloadLabel(0, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    Update_ChooseAction(0);  // no patch: nothing
    Update_ChooseAction(-1);
    EXPECT_FALSE(Exists("patch.htm"));
    EXPECT_EQ(started.calls, 0);
}

TEST_F(VersionCheckTest, DescriptionAndDownloadLabelsForTheUserInterface) {
    Update_ParsePatchInfo(
        "Patch\n{\n Description\n [\n one\n two\n ]\n Downloads\n [\n"
        " \"Main Site https://example.net/a/p.run\"\n no link at all\n \"Mirror http://example.org/p.run\"\n ]\n}\n");
    char buffer[64];
    Update_GetPatchDescription(buffer, sizeof(buffer));
    // The lines of a description list are joined, with a newline after each one, the last
    // included.
    EXPECT_STREQ(buffer, "one\ntwo\n");
    // The size counts the terminator, so 6 leaves five characters: "one", the newline and "t".
    Update_GetPatchDescription(buffer, 6);
    EXPECT_STREQ(buffer, "one\nt");
    // All three entries count, even the one without a link, so the index of a label matches its
    // position in the list.
    EXPECT_EQ(Update_DownloadCount(), 3);
    // The label is the text in front of the link, or the whole entry when there is none. A size of
    // 5 cuts "Main Site" to "Main", and an index outside 0 to 2 gives an empty text.
    struct {
        int index;
        int size;
        const char *label;
    } labels[] = {
        {0, 64, "Main Site"}, {0, 5, "Main"}, {1, 64, "no link at all"}, {2, 64, "Mirror"},
        {3, 64, ""}, {-1, 64, ""},
    };
    for (const auto &l : labels) {
        SCOPED_TRACE(l.index);
        Update_GetDownloadLabel(l.index, buffer, l.size);
        EXPECT_STREQ(buffer, l.label);
    }
    // A location without " http" does nothing when chosen.
    Update_ChooseAction(1);
    EXPECT_STREQ(Cvar_TextOf("ui_downloadsite"), "");
    EXPECT_EQ(Status(), "");
}

TEST_F(VersionCheckTest, IgnoringAPatchHidesItNextTime) {
    // The number is above 2147483647, the largest signed 32-bit value, so it only survives if it
    // is not squeezed into an int.
    const char *text = "Patch\n{\n IgnoreID 4000000000\n ToVersion 3\n}\n";
    Update_ParsePatchInfo(text);
    // Choice -3 stores the IgnoreID of the current patch in the cvar, and the same description is
    // then passed over without output.
    Update_ChooseAction(-3);
    EXPECT_STREQ(Cvar_TextOf("sys_versionignore"), "4000000000");
    PrintCapture capture;
    Update_ParsePatchInfo(text);
    EXPECT_EQ(capture.take(), "");
}

TEST_F(VersionCheckTest, WithTheMenuOpenerTheMenuOpensInsteadOfThePage) {
    // A static can be used in the lambda without a capture. It is set to 0 again below in case the
    // test runs more than once in one process.
    static int opened = 0;
    opened = 0;
    Update_SetPatchMenuOpener([] { opened++; });
    PrintCapture capture;
    Update_ParsePatchInfo("Patch\n{\n ToVersion 3\n}\n");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(capture.take(), "New version found:\n   To Version: 3\n");
    EXPECT_FALSE(Exists("patch.htm"));
}

// [SECTION] the patch page

TEST_F(VersionCheckTest, PatchPageListsTheLocationsWithLinksAndEscapesMarkup) {
    Update_ParsePatchInfo(
        "Patch\n{\n FromVersion 1.00\n ToVersion 1.01\n Size 300\n Description\n [\n fixes <b>\n ]\n"
        " Downloads\n [\n \"Main https://example.net/p.run\"\n skipped\n ]\n}\n");
    // Angle brackets from the description come out as entities, so the text cannot add markup to
    // the page. The location without a link is left out of the list.
    EXPECT_EQ(ReadFile("patch.htm"),
              "<html>\n<h1><center>Zorv Update</center></h1><br><br>\n"
              "Version Upgrade from <b>1.00</b> to <b>1.01</b><br><br>\n"
              "<b>Description:</b><br>\nfixes &lt;b&gt;<br>\n<br>\n"
              "<b>Download Size:</b> 300<br><br>\n"
              "<b>Download Locations:</b><br>\n<a href=\"https://example.net/p.run\">Main</a><br>\n"
              "</html>\n\n");
    // Choosing the page opens it through the desktop.
    Update_ChooseAction(-1);
    EXPECT_EQ(started.calls, 1);
    EXPECT_EQ(started.file, "patch.htm");
    // The page goes through the shell so the desktop can pick a program for it, whereas a
    // downloaded patch is started directly.
    EXPECT_TRUE(started.useShell);
}

TEST_F(VersionCheckTest, PatchPageWithoutOptionalKeys) {
    Update_ParsePatchInfo("Patch\n{\n ToVersion 1.01\n}\n");
    // Without a FromVersion the upgrade line is missing even though ToVersion is given.
    EXPECT_EQ(ReadFile("patch.htm"), "<html>\n<h1><center>Zorv Update</center></h1><br><br>\n<br>\n</html>\n\n");
}

// [SECTION] the master's reply

TEST_F(VersionCheckTest, ReplyFromTheMasterPrintsTheDescription) {
    PrintCapture capture;
    ReplyWithDescription("Patch\n{\n ToVersion 1.01\n}\n");
    const std::string out = capture.take();
    EXPECT_NE(out.find("Received version update URL: " + server_.url("/patch.txt") + "\n"
                       "New version found:\n   To Version: 1.01\n"), std::string::npos) << out;
    // A second copy of the reply is not taken again.
    Update_ReceiveVersionURL(Master(), server_.url("/patch.txt").c_str());
    // The first reply used up the request, so the second caused no fetch.
    EXPECT_EQ(server_.requests("/patch.txt"), 1);
}

TEST_F(VersionCheckTest, RepliesOutsideTheRequestAreIgnored) {
    // A valid description is on offer, so the silence at the end comes from the replies being
    // refused and not from a failed fetch.
    server_.set("/patch.txt", reply_t{200, "Patch\n{\n ToVersion 1.01\n}\n"});
    const std::string url = server_.url("/patch.txt");
    PrintCapture capture;
    // No request yet.
    Update_ReceiveVersionURL(Master(), url.c_str());
    Update_SendVersionRequest();
    // Another port, another address.
    netAddress_t other = Master();
    // Address and port must both match the master. Each wrong reply here differs in just one of
    // them.
    other.port = htons(UPDATE_MASTER_PORT + 1);
    Update_ReceiveVersionURL(other, url.c_str());
    other = Master();
    other.ip[3] = 2;
    Update_ReceiveVersionURL(other, url.c_str());
    // Too late after the request.
    Update_AgeRequestForTest(UPDATE_REPLY_WINDOW_MSEC + 1000);
    Update_ReceiveVersionURL(Master(), url.c_str());
    EXPECT_EQ(capture.take(), "");
    // No request reached the server, which shows that the replies were dropped before their URL
    // was used.
    EXPECT_EQ(server_.requests("/patch.txt"), 0);
}

TEST_F(VersionCheckTest, FailedDescriptionFetchesOnlyPrint) {
    // The body is a valid description on purpose: if the 404 status were overlooked, it would
    // announce a new version.
    server_.set("/gone.txt", reply_t{404, "Patch\n{\n ToVersion 9\n}\n"});
    PrintCapture capture;
    Update_SendVersionRequest();
    Update_ReceiveVersionURL(Master(), server_.url("/gone.txt").c_str());
    EXPECT_EQ(capture.take().find("New version"), std::string::npos);
    // The failed reply has used up the first request, so a second one is needed to get as far as
    // the URL below.
    Update_SendVersionRequest();
    // The fetch does not accept a file URL, so a reply cannot make the program read a local file
    // as a description.
    Update_ReceiveVersionURL(Master(), "file:///etc/passwd");
    const std::string out = capture.take();
    EXPECT_NE(out.find("Could not download file file:///etc/passwd\n"), std::string::npos) << out;
    EXPECT_EQ(Update_DownloadCount(), 0);
}

// [SECTION] the download

TEST_F(VersionCheckTest, SignedPatchDownloadsAndIsStarted) {
    std::string patch(120000, '\0');
    for (size_t i = 0; i < patch.size(); i++) {
        // The first term repeats every 256 bytes; the second shifts the pattern with every 512
        // byte block. The 235 blocks, counting the short last one, all begin differently, so a
        // lost or swapped block would show.
        patch[i] = char(i * 7 + (i >> 9));
    }
    server_.set("/files/patch.run", reply_t{200, patch});
    // The signature is fetched from the patch's own address with .sig added.
    server_.set("/files/patch.run.sig", reply_t{200, SignatureText(patch)});
    ReplyWithDescription(Description("/files/patch.run"));
    ASSERT_EQ(Update_DownloadCount(), 1);
    PrintCapture capture;
    Update_ChooseAction(0);
    EXPECT_NE(capture.take().find("Downloading URL: " + server_.url("/files/patch.run") + "to patch.run\n"),
              std::string::npos);
    EXPECT_STREQ(Cvar_TextOf("ui_downloadsite"), "Local");
    // 120000 / 1024 is 117.19, shown as 117k.
    EXPECT_EQ(Status(), "Downloaded 117k/117k (100.00%)");
    ASSERT_EQ(started.calls, 1);
    EXPECT_EQ(started.file, "patch.run");
    EXPECT_FALSE(started.useShell);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not 120000 bytes
    // twice.
    EXPECT_TRUE(started.content == patch) << "the started file differs from the served one";
    // The download is written under a .tmp name, and no such file may be left once the patch has
    // been started.
    EXPECT_FALSE(Exists("patch.run.tmp"));
}

TEST_F(VersionCheckTest, UnverifiedPatchesAreDeletedAndNeverStarted) {
    const std::string patch = "#!/bin/sh\necho patched\n";
    std::string tampered = patch;
    // One changed byte is enough: the signature made from this text is genuine but belongs to
    // other bytes than those served.
    tampered[3] = 'X';
    // The right bytes signed with a different private key, which the public key of the test build
    // must reject.
    std::string otherKey = SignatureText(patch, "1111111111111111111111111111111111111111111111111111111111111111");
    struct {
        const char *name;
        reply_t signature;
        const char *printed;
    } cases[] = {
        {"signature of other bytes", reply_t{200, SignatureText(tampered)}, "does not verify"},
        {"signature by another key", reply_t{200, otherKey}, "does not verify"},
        {"signature cut short", reply_t{200, SignatureText(patch).substr(0, 100)}, "does not verify"},
        {"no signature", reply_t{404, ""}, "no signature"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_.set("/p/patch.run", reply_t{200, patch});
        server_.set("/p/patch.run.sig", c.signature);
        ReplyWithDescription(Description("/p/patch.run"));
        PrintCapture capture;
        Update_ChooseAction(0);
        // The message separates a signature that fails the check from one that could not be
        // fetched, though both end in the same status.
        EXPECT_NE(capture.take().find(c.printed), std::string::npos);
        EXPECT_EQ(Status(), "Download Failed!");
        EXPECT_EQ(started.calls, 0);
        // Both names are checked, since the patch may be left neither under its temporary nor
        // under its final name.
        EXPECT_FALSE(Exists("patch.run"));
        EXPECT_FALSE(Exists("patch.run.tmp"));
    }
}

TEST_F(VersionCheckTest, FailedDownloadsTellTheUserAndLeaveNoFile) {
    const std::string patch(5000, 'p');
    // The two failures are told apart for the user. Sending 1000 of the 5000 announced bytes is a
    // failed download, while a 404 means the file could not be had at all.
    struct {
        const char *name;
        reply_t reply;
        const char *status;
    } cases[] = {
        {"connection closes early", reply_t{200, patch, 1000, false}, "Download Failed!"},
        {"not found", reply_t{404, "no such file"}, "Could not download file!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server_.set("/d/patch.run", c.reply);
        // A correct signature is ready, so the failure must come from the transfer and not from
        // the signature check.
        server_.set("/d/patch.run.sig", reply_t{200, SignatureText(patch)});
        ReplyWithDescription(Description("/d/patch.run"));
        Update_ChooseAction(0);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(started.calls, 0);
        EXPECT_FALSE(Exists("patch.run.tmp"));
        EXPECT_FALSE(Exists("patch.run"));
    }
}

TEST_F(VersionCheckTest, NothingListensAtTheLocation) {
    // A port that was just free: the connection is refused.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    // Closing the socket gives the port back without it ever having listened, so a connection to
    // it is refused.
    close(probe);
    const std::string description = "Patch\n{\n Downloads\n [\n \"Dead http://127.0.0.1:" +
                                    std::to_string(ntohs(address.sin_port)) + "/patch.run\"\n ]\n}\n";
    ReplyWithDescription(description);
    PrintCapture capture;
    Update_ChooseAction(0);
    const std::string out = capture.take();
    // The lower level error and the general message are both printed, while the user interface
    // sees only the status.
    EXPECT_NE(out.find("Error: "), std::string::npos) << out;
    EXPECT_NE(out.find("Could not download file http://127.0.0.1:"), std::string::npos) << out;
    EXPECT_EQ(Status(), "Could not download file!");
    EXPECT_FALSE(Exists("patch.run.tmp"));
}

TEST_F(VersionCheckTest, PatchesComeOnlyFromTheReplyHostOverHttps) {
    server_.set("/patch.run", reply_t{200, "x"});
    ReplyWithDescription("Patch\n{\n Downloads\n [\n"
                         " \"Other http://localhost:1/patch.run\"\n"
                         " \"Nameless https://127.0.0.1/\"\n ]\n}\n");
    struct {
        int choice;
        const char *printed;
    } cases[] = {
        {0, "is not an https address of the update host"},
        {1, "....   could not determine file\n"},
    };
    for (const auto &c : cases) {
        PrintCapture capture;
        Update_ChooseAction(c.choice);
        EXPECT_NE(capture.take().find(c.printed), std::string::npos);
        EXPECT_EQ(Status(), "Could not download file!");
    }
    EXPECT_TRUE(Update_PatchURLAllowed("https://127.0.0.1/patch.run"));
    EXPECT_TRUE(Update_PatchURLAllowed("http://127.0.0.1:8/patch.run"));  // the tests' allowance
    // The right scheme does not help when the host is not the one in the reply, and below the
    // right host does not help with ftp.
    EXPECT_FALSE(Update_PatchURLAllowed("https://example.net/patch.run"));
    EXPECT_FALSE(Update_PatchURLAllowed("ftp://127.0.0.1/patch.run"));
    Update_ResetForTest();
    EXPECT_FALSE(Update_PatchURLAllowed("https://127.0.0.1/patch.run"));  // no reply: no host
}

TEST_F(VersionCheckTest, CancelStopsARunningDownload) {
    // The server sends part of the patch and then holds the connection; the
    // frames keep running and the user cancels from one of them.
    const std::string patch(200000, 'c');
    // Only 1000 of 200000 bytes arrive and then the connection stays open, so the download can end
    // early only because the user cancels it.
    server_.set("/c/patch.run", reply_t{200, patch, 1000, true});
    ReplyWithDescription(Description("/c/patch.run"));
    // Removed so that the check below can tell whether the page choice, made during the download,
    // wrote it again.
    remove("patch.htm");  // the description's page
    cancelOnFrame = true;
    Update_ChooseAction(0);
    EXPECT_GE(framesRun, 1);
    // A single request shows that the choice of a second download, made from inside the first, was
    // ignored.
    EXPECT_EQ(server_.requests("/c/patch.run"), 1);
    EXPECT_FALSE(Exists("patch.htm"));
    EXPECT_EQ(started.calls, 0);
    EXPECT_FALSE(Exists("patch.run.tmp"));
}

TEST_F(VersionCheckTest, DedicatedServerNeverDownloads) {
    server_.set("/patch.run", reply_t{200, "x"});
    Cvar_SetForced("dedicated", "1");
    ReplyWithDescription(Description("/patch.run"));
    // A dedicated server still gets the page with its instructions; it is only the choices below
    // that have no effect.
    EXPECT_TRUE(Exists("patch.htm"));
    Update_ChooseAction(0);
    Update_ChooseAction(-1);
    EXPECT_EQ(server_.requests("/patch.run"), 0);
    EXPECT_EQ(started.calls, 0);
}

TEST(VersionCheckSignature, VerifiesOnlyTheSignedBytesUnderTheKey) {
    uint8_t priv[32];
    uint8_t pub[32];
    KeyBytes(kTestPrivateKey, priv);
    ed25519_sha512_public_key(pub, priv);
    const std::string data = "patch bytes";
    const std::string good = SignatureText(data);
    std::string flipped = good;
    // Changes one digit to another valid one, so the text remains well-formed and only the
    // signature check itself can reject it.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    // Blanks before the digits are accepted. The rejected rows cover data one byte short, a
    // changed digit, 126 digits in place of 128, a last character that is not hexadecimal, and an
    // empty text.
    struct {
        std::string signature;
        size_t length;
        bool ok;
    } cases[] = {
        {good, data.size(), true},
        {"  " + good, data.size(), true},
        {good, data.size() - 1, false},
        {flipped, data.size(), false},
        {good.substr(0, 126), data.size(), false},
        {good.substr(0, 127) + "g", data.size(), false},
        {"", data.size(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(Update_VerifySignature(bytes, c.length, c.signature.c_str(), pub), c.ok);
    }
}

}  // namespace

namespace {

// The real start: the program shuts down and ends with exit code 1, and the
// patch runs after it (here a script that leaves a mark).
TEST_F(VersionCheckTest, RunAndQuitStartsThePatchAfterTheProgramEnds) {
    const std::string mark = folder_.file("started.txt");
    {
        FILE *f = fopen("patch.run", "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "#!/bin/sh\necho ran > '%s'\n", mark.c_str());
        fclose(f);
        chmod("patch.run", 0755);
    }
    // The exit happens in a child process, so the test program goes on. Clearing the hooks there
    // does not reach the parent, which must clear its own before the second attempt.
    EXPECT_EXIT(
        {
            Update_SetTestHooks(nullptr);
            Update_RunAndQuit("patch.run", false);
        },
        ::testing::ExitedWithCode(1), "");
    // The script runs only after the child has ended, so its mark may appear late. The wait is
    // limited to 250 steps of 20 ms, five seconds.
    for (int i = 0; i < 250 && !Exists(mark); i++) {
        usleep(20000);
    }
    EXPECT_EQ(ReadFile(mark), "ran\n");
    // A file that cannot run is no start: the program goes on.
    chmod("patch.run", 0644);
    // With the recording hook in place the call would only be noted; without it the real start is
    // tried and has to return here, since quitting would end the test program.
    Update_SetTestHooks(nullptr);
    Update_RunAndQuit("patch.run", false);
    Update_SetTestHooks(&kHooks);
}

}  // namespace

// The whole program: a dedicated server's 50th frame sends "version 1.00" to
// the master named by sys_master on its port 20110.
TEST(VersionCheckProgram, DedicatedServerSendsTheVersionRequestToTheMaster) {
    if (!Sys_HasInternetConnection()) {
        GTEST_SKIP() << "no network interface is up: checkversion sends nothing";
    }
    const int master = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(UPDATE_MASTER_PORT);
    // The port number is fixed because the program sends to it, so another process may hold it.
    // That is a reason to skip and not a failure.
    if (bind(master, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(master);
        GTEST_SKIP() << "port " << UPDATE_MASTER_PORT << " is taken";
    }
    TempDir home;
    home.write("data/zorv/base/dozive_default.cfg", "// defaults\n");
    programOptions_t options;
    options.signal = SIGTERM;
    options.signalAfter = "frame:150 all:";  // well after the request thread's start
    // The socket is bound before the program runs, so a request sent during the run waits in its
    // queue and can be read after the program has ended.
    const programResult_t r = RunDoziveWith(
        {"+set", "dedicated", "1", "+set", "com_speeds", "1", "+set", "sys_master", "127.0.0.1"}, home.path(), "",
        options, 60);
    EXPECT_NE(r.output.find("Checking version...\n"), std::string::npos) << r.output;
    pollfd p{master, POLLIN, 0};
    // A time limit keeps the test from hanging in recv when no packet was sent.
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no request came";
    char packet[256];
    const ssize_t n = recv(master, packet, sizeof(packet), 0);
    close(master);
    // Four 0xff bytes come before the text. The escape may be followed directly by "version"
    // because v is not a hexadecimal digit. A failed receive counts as an empty packet, as a
    // negative length cannot be used for a string.
    EXPECT_EQ(std::string(packet, n > 0 ? size_t(n) : 0), std::string("\xff\xff\xff\xffversion 1.00"));
}
