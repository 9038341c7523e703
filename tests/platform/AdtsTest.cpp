/*
 * Checks the ADTS framing of AAC and the codec around it. Headers are built and read back, single
 * bytes are altered to see them refused, and whole streams are scanned into an index of frames.
 * The codec test then joins both parts: the encoder's magic cookie is read as a stream
 * configuration and also sets up the decoder.
 */
#include "platform/Adts.h"

#include <gtest/gtest.h>

#include "platform/AacCodec.h"

namespace {

TEST(AdtsTest, HeadersCarryTheStreamsConfigurationAndLength) {
    for (int rate : {8000, 16000, 22050, 44100, 48000, 96000}) {
        for (int channels : {1, 2}) {
            platform::AdtsHeader h;
            h.sampleRateIndex = platform::adtsSampleRateIndex(rate);
            h.channelConfig = channels;
            auto built = h.build(300);
            ASSERT_TRUE(built);
            ASSERT_EQ(built->size(), 7u);
            auto parsed = platform::AdtsHeader::parse(*built);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->sampleRate(), rate);
            EXPECT_EQ(parsed->channelConfig, channels);
            EXPECT_EQ(parsed->objectType, 2);
            // The length field counts the 7-byte header as well: 300 + 7 = 307.
            EXPECT_EQ(parsed->frameLength, 307u);
            auto config = h.audioSpecificConfig();
            auto back = platform::AdtsHeader::fromAudioSpecificConfig(config);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->sampleRateIndex, h.sampleRateIndex);
            EXPECT_EQ(back->channelConfig, channels);
        }
    }
    platform::AdtsHeader h;
    EXPECT_FALSE(h.build(0));
    // 13 bits hold at most 8191, and 8191 - 7 leaves 8184 bytes of payload.
    EXPECT_FALSE(h.build(8185));  // beyond the 13-bit length
    EXPECT_TRUE(h.build(8184));
    EXPECT_EQ(platform::adtsSampleRateIndex(44101), -1);
}

TEST(AdtsTest, HeadersOfOtherStreamsAreRefused) {
    platform::AdtsHeader h;
    std::string good = *h.build(100);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Works on a copy of the good header, so a case differs from it in one byte and a refusal can
    // be put down to that byte.
    auto with = [&](int at, char value) {
        std::string b = good;
        b[at] = value;
        return b;
    };
    // The fields share bytes, hence the masks. 0xFB keeps the sync bits but sets a layer, which
    // must be 0 in ADTS. In byte 3 the mask clears the low two bits of the channel configuration,
    // and the last bit of byte 6 announces a second raw block. The last case has a length field of
    // 6, less than the 7 bytes of the header; its size is passed explicitly because of the zero
    // byte.
    const Case cases[] = {
        {"short", good.substr(0, 6)},
        {"no sync", with(0, char(0xFE))},
        {"MPEG layer 3", with(1, char(0xFB))},
        {"rate index 13", with(2, char((1 << 6) | (13 << 2)))},
        {"channels from a program element", with(3, char(good[3] & 0x3F))},
        {"several raw blocks", with(6, char(good[6] | 0x01))},
        {"frame shorter than its header", std::string("\xFF\xF1\x50\x40\x00\xDF\xFC", 7)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::AdtsHeader::parse(c.bytes)) << c.what;
    }
    EXPECT_FALSE(platform::AdtsHeader::fromAudioSpecificConfig(std::string("\x00\x00", 2)));
    // One byte is too short for a configuration, which takes at least two.
    EXPECT_FALSE(platform::AdtsHeader::fromAudioSpecificConfig("\x12"));
}

TEST(AdtsTest, AStreamEndsAtItsFirstCutOrForeignFrame) {
    platform::AdtsHeader h;
    std::string frame = *h.build(50) + std::string(50, 'a');
    platform::AdtsHeader other = h;
    other.channelConfig = 2;
    std::string otherFrame = *other.build(50) + std::string(50, 'b');
    struct Case {
        const char* what;
        std::string stream;
        std::size_t frames;
        bool endedEarly;
    };
    // A frame is 57 bytes. "garbage" is as long as a header, so it fails on its content and not on
    // its size. After the change of layout the third frame matches again but isn't counted: the
    // scan stops and doesn't search for a later match. What was indexed up to there is kept, with
    // endedEarly set.
    const Case cases[] = {
        {"three frames", frame + frame + frame, 3, false},
        {"cut last frame", frame + frame + frame.substr(0, 30), 2, true},
        {"cut header", frame + frame.substr(0, 4), 1, true},
        {"garbage after", frame + "garbage", 1, true},
        {"layout changes", frame + otherFrame + frame, 1, true},
    };
    for (const auto& c : cases) {
        auto index = platform::AdtsIndex::scan(c.stream);
        ASSERT_TRUE(index) << c.what;
        EXPECT_EQ(index->frames.size(), c.frames) << c.what;
        EXPECT_EQ(index->endedEarly, c.endedEarly) << c.what;
        EXPECT_EQ(index->maxPayloadSize, 50u) << c.what;
        EXPECT_EQ(index->frames[0].payloadOffset, 7u) << c.what;
    }
    // Without a whole first frame there is no index at all: nothing, a foreign prefix, or 40 of
    // the 57 bytes.
    EXPECT_FALSE(platform::AdtsIndex::scan(""));
    EXPECT_FALSE(platform::AdtsIndex::scan("ID3" + frame));
    EXPECT_FALSE(platform::AdtsIndex::scan(frame.substr(0, 40)));
}

TEST(AacCodecTest, EncodedSilenceDecodesToSilenceOfTheSameLength) {
    auto encoder = platform::AacEncoder::create(16000, 1);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->framesPerPacket(), 1024);
    auto h = platform::AdtsHeader::fromAudioSpecificConfig(encoder->magicCookie());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sampleRate(), 16000);
    // One second of mono silence: 16000 samples of 2 bytes. As 16000 isn't a multiple of 1024, the
    // tail comes out with flush(), which has to follow the last encode().
    std::vector<std::string> packets = encoder->encode(std::string(16000 * 2, '\0'));
    for (auto& p : encoder->flush()) {
        packets.push_back(std::move(p));
    }
    EXPECT_TRUE(encoder->encode("ab").empty());  // nothing after the end
    auto decoder = platform::AacDecoder::create(encoder->magicCookie());
    ASSERT_TRUE(decoder);
    std::string all;
    std::string pcm;
    for (const auto& p : packets) {
        EXPECT_LE(p.size(), encoder->maximumPacketSize());
        // A packet may yield no sound yet, so a false result is passed over and the total length
        // is judged below.
        if (decoder->decode(p, pcm)) {
            all += pcm;
        }
    }
    // A second, with the encoder's priming and the last frame's padding.
    EXPECT_GE(all.size(), 16000u * 2);
    // Allows three packets of 1024 samples beyond the second, 38144 bytes in all against the least
    // of 32000.
    EXPECT_LE(all.size(), (16000u + 3 * 1024) * 2);
    EXPECT_EQ(all.find_first_not_of('\0'), std::string::npos);
    EXPECT_FALSE(decoder->decode("", pcm));
    EXPECT_FALSE(platform::AacEncoder::create(44101, 1));
    EXPECT_FALSE(platform::AacEncoder::create(44100, 0));
    EXPECT_FALSE(platform::AacDecoder::create("x"));
}

}  // namespace
