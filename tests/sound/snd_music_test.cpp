// The music stream: intro then loop through the raw-sample ring, the names
// looked up, refused files, the remembered track and the music volume.
#include "tests/sound/sound_fixture.h"

namespace {

using namespace wavfile;
using MusicTest = SoundTest;

// Stereo frames of one left and one right value.
std::vector<int16_t> Frames(size_t n, int16_t l, int16_t r) {
    // The values are interleaved, left first, so n frames make 2n values.
    std::vector<int16_t> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

TEST_F(MusicTest, IntroPlaysOnceThenTheLoopRepeats) {
    file("music/intro.wav", Make(22050, 16, 2, Frames(3000, 1000, -1000)));
    file("music/loop.wav", Make(22050, 16, 2, Frames(1000, 2000, -2000)));
    // The loop is named without an extension and still plays loop.wav, whereas an intro named that
    // way is looked for as MP3.
    S_StartBackgroundTrack("music/intro.wav", "music/loop", 0);
    frameAt(0);
    // Music volume 0.25: samples x 64 in the ring, 16384 frames queued.
    EXPECT_EQ(snd.rawEnd, 16384);
    // The first and last frames of the intro. The factor 64 is the music volume 0.25 x 256.
    for (int32_t t : {0, 2999}) {
        EXPECT_EQ(rawSamples[t].left, 1000 * 64) << t;
        EXPECT_EQ(rawSamples[t].right, -1000 * 64) << t;
    }
    // The loop's first frame, its last, the first of its second pass, and the end of the queue.
    // After the 3000 intro frames, 13384 remain: 13 whole passes of 1000 and 384 frames of
    // another.
    for (int32_t t : {3000, 3999, 4000, 16383}) {
        EXPECT_EQ(rawSamples[t].left, 2000 * 64) << t;
    }
    EXPECT_STREQ(S_MusicLoopName(), "music/loop");
}

TEST_F(MusicTest, NamesAreLookedUpAsTheFeatureWants) {
    file("music/intro.wav", Make(22050, 16, 2, Frames(100, 1, 1)));
    // An intro without extension is looked for as MP3.
    std::string out = printed([] { S_StartBackgroundTrack("music/intro", nullptr, 0); });
    // The intro.wav written above is there to be passed over: the message names music/intro.mp3,
    // so no other extension was tried in its place.
    EXPECT_NE(out.find("^1ERROR: Unable to find music file:\n( music/intro.mp3 )\n"), std::string::npos) << out;
    EXPECT_EQ(S_MusicLoopName(), nullptr);
    // An MP3 track that is not MPEG audio says why it cannot be played.
    file("music/theme.mp3", std::string(3000, '\xff'));
    out = printed([] { S_StartBackgroundTrack("music/theme", "", 0); });
    EXPECT_NE(out.find("MP3ERR: Bad or unsupported file!\n(File: music/theme.mp3)"), std::string::npos) << out;
    EXPECT_EQ(S_MusicLoopName(), nullptr);
}

TEST_F(MusicTest, BrokenTracksAreRefusedWithoutPlaying) {
    // Two bytes after the usual 16 make the fmt chunk 18 long, which the stream answers with a
    // missing data chunk.
    const std::string fmt18 = Chunk("fmt ", FmtFields(1, 2, 22050, 16) + std::string(2, '\0'));
    // The stream is stricter about order than sound loading: a LIST chunk ahead of fmt is refused
    // here, while a sound with one loads.
    const struct {
        const char *scenario;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"an 18-byte fmt chunk", Riff(fmt18 + Chunk("data", "abcd")), "^3WARNING: No data chunk in music/bad.wav\n"},
        {"no fmt chunk first", Riff(Chunk("LIST", "ab") + Chunk("fmt ", FmtFields(1, 2, 22050, 16))),
         "^3WARNING: No fmt chunk in music/bad.wav\n"},
        {"not PCM", Riff(Chunk("fmt ", FmtFields(2, 2, 22050, 16)) + Chunk("data", "abcd")),
         "^3WARNING: Not a microsoft PCM format wav: music/bad.wav\n"},
        {"rate 0", Riff(Chunk("fmt ", FmtFields(1, 2, 0, 16)) + Chunk("data", "abcd")), "it cannot play"},
        {"no channels", Riff(Chunk("fmt ", FmtFields(1, 0, 22050, 16)) + Chunk("data", "abcd")), "it cannot play"},
        {"a huge chunk length", Riff(Chunk("fmt ", FmtFields(1, 2, 22050, 16)) + Chunk("data", "ab", 0x10000000)),
         "No data chunk"},
    };
    for (const auto &c : cases) {
        file("music/bad.wav", c.bytes);
        const std::string out = printed([] { S_StartBackgroundTrack("music/bad.wav", "", 0); });
        EXPECT_NE(out.find(c.message), std::string::npos) << c.scenario << "\n" << out;
        EXPECT_EQ(S_MusicLoopName(), nullptr) << c.scenario;
        // A frame update is run because that is what feeds the stream; a track left half open
        // would show up as queued frames.
        frameAt(100);
        EXPECT_EQ(snd.rawEnd, 0) << c.scenario;
    }
}

TEST_F(MusicTest, OffOtherRateTrackStillPlays) {
    file("music/slow.wav", Make(11025, 16, 1, Constant(20000, 500)));
    const std::string out = printed([] { S_StartBackgroundTrack("music/slow.wav", "", 0); });
    EXPECT_NE(out.find("^3WARNING: music file music/slow.wav is not 22k stereo\n"), std::string::npos);
    frameAt(0);
    // Half the rate means 8192 source frames fill the queue of 16384, well within the 20000 in the
    // file.
    EXPECT_EQ(snd.rawEnd, 16384);
    // Reading the right side of the last frame shows that mono data reaches both sides and that
    // the queue is filled to its end.
    EXPECT_EQ(rawSamples[16383].right, 500 * 64);
}

TEST_F(MusicTest, RememberedTrackStartsAgainAfterALevelLoad) {
    file("music/level.wav", Make(22050, 16, 2, Frames(5000, 300, 300)));
    // The last argument 1 stores the track without starting it, so there is no loop name until
    // S_RestartMusicTrack.
    S_StartBackgroundTrack("music/level.wav", "", 1);
    EXPECT_EQ(S_MusicLoopName(), nullptr) << "remember only";
    S_RestartMusicTrack();
    EXPECT_STREQ(S_MusicLoopName(), "music/level.wav");
    S_StopMusicTrack();
    EXPECT_EQ(S_MusicLoopName(), nullptr);
}

TEST_F(MusicTest, SilencedMusicStopsAdvancing) {
    // 200000 frames are about 9 seconds, far more than the queue takes at once.
    file("music/fade.wav", Make(22050, 16, 2, Frames(200000, 100, 100)));
    S_StartBackgroundTrack("music/fade.wav", "", 0);
    Cvar_Set2("s_musicvolume", "0", true);
    int frames = 0;
    // The volume sinks a little with each update, so several are needed. The limit of 1000 turns a
    // volume that stays above 0 into a failed check instead of an endless loop.
    for (int32_t t = 0; snd.musicVolume > 0.0f && frames < 1000; ++frames, t += 100) {
        frameAt(t);
    }
    EXPECT_LT(frames, 1000) << "the smoothed volume halves down to 0";
    const int32_t queued = snd.rawEnd;
    // The cursor wraps: 40000 & 16383 = 7232, which is frame 3616 of the ring.
    frameAt(20000);
    EXPECT_EQ(snd.rawEnd, queued) << "nothing is fed at volume 0";
}

}  // namespace

namespace {

TEST_F(MusicTest, EmptyLoopTrackDoesNotHoldUpTheFrame) {
    file("music/short.wav", wavfile::Make(22050, 16, 2, Frames(10, 5, 5)));
    // A loop of no frames adds nothing however often it is started again, so filling the queue up
    // to 16384 from it would go on forever.
    file("music/empty.wav", wavfile::Make(22050, 16, 2, {}));
    S_StartBackgroundTrack("music/short.wav", "music/empty.wav", 0);
    frameAt(0);
    // The 10 frames of the intro are queued and feeding then gives up; reaching this line at all
    // is half of the check.
    EXPECT_EQ(snd.rawEnd, 10);
}

}  // namespace
