#include <gtest/gtest.h>

#include <string>

#include "show/SlideQueue.h"

// Paints asking for slides while the worker decodes: each row is a run of events, a letter for a paint asking for
// that slide and '.' for the worker ending its decode, and gives the slides decoded, in order.
TEST(SlideQueue, PaintsDuringADecodeKeepOnlyTheLastSlideAskedFor) {
    struct Row {
        const char* events;
        const char* decoded;
        bool decodingAtEnd;
    };
    const Row rows[] = {
        {"a", "a", true},         // a paint while the worker is idle starts its slide at once
        {"a.", "a", false},       // and the worker is idle again once done
        {"a.b.", "ab", false},    // one paint per slide: every slide decoded, in order
        {"ab..", "ab", false},    // a paint during a decode: its slide follows the one under way
        {"abc..", "ac", false},   // a later paint replaces the slide that waits; the one under way runs on
        {"abcd.", "ad", true},    // however many paints came, and it is under way
        {"ab.c..", "abc", false}, // a slide asked for during the decode of the one that waited
        {"..a.", "a", false},     // a worker done with nothing under way stays idle
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.events);
        SlideQueue<char> queue;
        std::string decoded;
        const auto next = [&] {
            // As text: GCC 12 warns of an overflow that is not there when a char is appended to a string.
            char slide[2] = {};
            if (queue.Next(slide[0]))
                decoded += slide;
        };
        for (const char* event = row.events; *event; ++event) {
            if (*event != '.') {
                // Woken only when no decode is under way; the worker then takes the slide at once.
                const bool wasDecoding = queue.Decoding();
                EXPECT_EQ(queue.Ask(*event), !wasDecoding);
                if (!wasDecoding)
                    next();
            } else if (queue.Decoding()) {
                next();
            }
        }
        EXPECT_EQ(decoded, row.decoded);
        EXPECT_EQ(queue.Decoding(), row.decodingAtEnd);
    }
}

// The end of the show drops the slide that waits, never the one under way.
TEST(SlideQueue, DropLeavesTheDecodeUnderWay) {
    SlideQueue<char> queue;
    char slide = 0;
    ASSERT_TRUE(queue.Ask('a'));
    ASSERT_TRUE(queue.Next(slide));
    EXPECT_FALSE(queue.Ask('b'));
    EXPECT_TRUE(queue.Waiting());
    queue.Drop();
    EXPECT_TRUE(queue.Decoding());
    EXPECT_FALSE(queue.Waiting());
    EXPECT_FALSE(queue.Next(slide));
    EXPECT_FALSE(queue.Decoding());
}
