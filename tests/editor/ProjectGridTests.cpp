// The project grid: placeholder colours, the filter, hit-testing, hover, selection, the
// width rules, what a row draws, and the cover jobs end to end against the scripted service
// and a small image server (which jobs start, the size limits, addresses that are refused).

#include "editor/BackgroundJobs.h"
#include "editor/CoverDecoder.h"
#include "client/BackgroundJobRunner.h"
#include "editor/Palette.h"
#include "editor/ProjectGridComponent.h"
#include "fakeservice/FakeWebService.h"
#include "fakeservice/ServerThread.h"
#include "support/CoverImages.h"
#include "support/PixelTestHelpers.h"
#include "support/TestEnvironment.h"
#include "support/UiTestHelpers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using kelvaron::test::FakeWebService;
using kelvaron::test::ScriptedReply;
using kelvaron::test::ServerThread;
using kelvaron::test::brightestPixel;
using kelvaron::test::colourNear;
using kelvaron::test::mouseEventAt;
using kelvaron::test::encodeImage;
using kelvaron::test::filledImage;
using kelvaron::test::noisePng;
using kelvaron::test::pumpMessagesUntil;

namespace
{
    //==============================================================================
    ProjectInfo makeProject (int id, const juce::String& name, bool hasCover = false)
    {
        // Only the id, the name and the cover flag are set; every other field keeps its default,
        // so nothing else can steer what the grid shows or fetches.
        ProjectInfo p;
        p.id = id;
        p.songName = name;
        p.hasCoverImage = hasCover;
        return p;
    }

    juce::Array<ProjectInfo> namedProjects (std::initializer_list<const char*> names)
    {
        juce::Array<ProjectInfo> list;
        // Ids start at 100 and rise by one per name, so a list index and an id never coincide: a
        // click test that gets 105 instead of 5 fails, and id 101 is always the second name.
        int id = 100;

        for (auto* n : names)
            list.add (makeProject (id++, n));

        return list;
    }
}

//==============================================================================
TEST (ProjectGrid, PlaceholderColourHashesTheSongNameIntoAHue)
{
    // Two exact values pin the hash itself, so any change to how a name becomes a hue, or a hue a
    // colour, fails here rather than only in the range checks below.
    EXPECT_EQ (ProjectGridComponent::placeholderColourFor ({}), juce::Colour (0xff472e2e));
    EXPECT_EQ (ProjectGridComponent::placeholderColourFor ("abc"), juce::Colour (0xff2e4743));

    // Every channel stays in the dim 46..71 band.
    for (auto name : { "Midnight Drive", "x", "\xc3\xa9t\xc3\xa9", "a much longer song name than usual" })
    {
        // fromUTF8 makes the escaped bytes reach the hash as non-ASCII characters rather than as
        // separate raw bytes.
        const auto c = ProjectGridComponent::placeholderColourFor (juce::String::fromUTF8 (name));
        SCOPED_TRACE (name);
        EXPECT_EQ (c.getAlpha(), 0xff);

        for (auto channel : { c.getRed(), c.getGreen(), c.getBlue() })
        {
            EXPECT_GE (channel, 46);
            EXPECT_LE (channel, 71);
        }
    }
}

TEST (ProjectGrid, FilterTrimsLowerCasesAndMatchesSubstrings)
{
    ProjectGridComponent grid;
    // Height 0 on purpose: setProjects and setFilter set the height to 68 per shown row and keep
    // the position and width.
    grid.setBounds (3, 4, 300, 0);
    // The last name carries spaces so the cases below show that only the query is trimmed.
    grid.setProjects (namedProjects ({ "Abba", "Dance", "Cab", "Bass", " ab " }), nullptr);

    struct Case { const char* text; std::vector<int> shown; };

    // "  AB " trims and lowercases to "ab", which is in "abba", "cab" and " ab " but not "dance"
    // or "bass"; "a b" keeps its inner space and matches nothing, while an empty or blank query
    // shows every row.
    const Case cases[] = {
        { "  AB ", { 0, 2, 4 } },       // the query is "ab"; song names are not trimmed
        { "   ",   { 0, 1, 2, 3, 4 } },
        { "",      { 0, 1, 2, 3, 4 } },
        { "ss",    { 3 } },
        { "a b",   {} },
        { "zz",    {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        grid.setFilter (c.text);

        // The filtered indices are copied into a std::vector so EXPECT_EQ can compare them with
        // the case and print both on failure.
        std::vector<int> shown (grid.getFilteredIndices().begin(), grid.getFilteredIndices().end());
        EXPECT_EQ (shown, c.shown);
        // Three shown rows give 68 * 3 = 204, and no row gives height 0; x, y and the width 300
        // never change.
        EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (3, 4, 300, 68 * (int) c.shown.size()));
    }

    // A new list shows everything again, whatever filter was in force.
    grid.setFilter ("zz");
    // The earlier filter "zz" would hide both names, so 2 rows and height 136 show that a new list
    // resets the filter.
    grid.setProjects (namedProjects ({ "One", "Two" }), nullptr);
    EXPECT_EQ (grid.getNumRows(), 2);
    EXPECT_EQ (grid.getHeight(), 136);
}

TEST (ProjectGrid, SetProjectsKeepsAWidthAndDefaultsAMissingOneTo480)
{
    ProjectGridComponent grid;
    // Width 0 counts as missing, so the grid takes 480; the 50 is replaced by 3 * 68 = 204.
    grid.setBounds (7, 9, 0, 50);
    grid.setProjects (namedProjects ({ "a", "b", "c" }), nullptr);
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (7, 9, 480, 204));

    // Once a width is set it is kept; the height 10 is replaced by the single row's 68.
    grid.setSize (600, 10);
    grid.setProjects (namedProjects ({ "a" }), nullptr);
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (7, 9, 600, 68));

    // An empty list keeps the width and collapses the height to 0.
    grid.setProjects ({}, nullptr);
    EXPECT_EQ (grid.getBounds(), juce::Rectangle<int> (7, 9, 600, 0));
}

TEST (ProjectGrid, RowHitTestingCoversTheFullWidthAndStopsAtTheLastRow)
{
    ProjectGridComponent grid;
    grid.setSize (300, 0);
    grid.setProjects (namedProjects ({ "a", "b", "c" }), nullptr);

    struct Case { int x, y, row; };
    // Row k spans y 68k to 68k + 67 over x 0 to 299; with three rows y 204 is past the last one,
    // and x -1, x 300 and y -1 fall outside the grid.
    const Case cases[] = {
        { 0, 0, 0 }, { 299, 67, 0 }, { 0, 68, 1 }, { 150, 203, 2 },
        { 150, 204, -1 }, { -1, 10, -1 }, { 300, 10, -1 }, { 10, -1, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (grid.getRowAt ({ c.x, c.y }), c.row) << c.x << ", " << c.y;

    // Row 2 starts at 2 * 68 = 136 and takes the full width.
    EXPECT_EQ (grid.getRowBounds (2), juce::Rectangle<int> (0, 136, 300, 68));

    ProjectGridComponent empty;
    // The empty grid is 100 high, yet a point inside it hits no row: hit-testing goes by the rows,
    // not the component's size.
    empty.setSize (300, 100);
    EXPECT_EQ (empty.getRowAt ({ 10, 10 }), -1);
}

TEST (ProjectGrid, AClickReportsTheProjectsIndexInTheFullList)
{
    ProjectGridComponent grid;
    grid.setSize (480, 0);
    grid.setProjects (namedProjects ({ "Intro", "Outro", "Abyss", "Echo", "Dawn", "Crab", "Zed" }), nullptr);
    // Lowercased, "ab" is found in "abyss" and "crab", so display row 0 is full index 2 and
    // display row 1 is full index 5.
    grid.setFilter ("ab");      // shows projects 2 and 5

    std::vector<int> selected;

    // Before the owner sets the callable a click does nothing.
    grid.mouseDown (mouseEventAt (grid, { 100, 80 }));

    grid.onProjectSelected = [&] (int index) { selected.push_back (index); };
    // y 80 lies in display row 1 (68 to 135), so the callback gets 5, the index in the full list,
    // not 1; y 140 is past the two shown rows (height 136) and reports nothing.
    grid.mouseDown (mouseEventAt (grid, { 100, 80 }));     // second display row
    grid.mouseDown (mouseEventAt (grid, { 100, 10 }));     // first display row
    grid.mouseDown (mouseEventAt (grid, { 100, 140 }));    // below the last row

    EXPECT_EQ (selected, (std::vector<int> { 5, 2 }));
    // The pointing-hand cursor is expected whatever row the pointer is over, with a callable set
    // or not.
    EXPECT_EQ (grid.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST (ProjectGrid, HoverFollowsThePointerAndIsClearedByLeavingOrFiltering)
{
    ProjectGridComponent grid;
    grid.setSize (480, 0);
    grid.setProjects (namedProjects ({ "a", "b", "c" }), nullptr);
    EXPECT_EQ (grid.getHoveredRow(), -1);

    // y 70 is in row 1 (68 to 135).
    grid.mouseMove (mouseEventAt (grid, { 10, 70 }));
    EXPECT_EQ (grid.getHoveredRow(), 1);

    // Leaving clears the hover wherever the exit point lies.
    grid.mouseExit (mouseEventAt (grid, { 10, 300 }));
    EXPECT_EQ (grid.getHoveredRow(), -1);

    grid.mouseMove (mouseEventAt (grid, { 10, 150 }));
    EXPECT_EQ (grid.getHoveredRow(), 2);

    // The new list has the same length, so hover index 2 still names a row and stays.
    grid.setProjects (namedProjects ({ "d", "e", "f" }), nullptr);
    EXPECT_EQ (grid.getHoveredRow(), 2) << "a new list keeps the hover";

    grid.setFilter ("d");
    EXPECT_EQ (grid.getHoveredRow(), -1) << "typing in the search box removes it";

    // With one row shown, y 100 would be row 1, which does not exist, so no row is hovered.
    grid.mouseMove (mouseEventAt (grid, { 10, 100 }));
    EXPECT_EQ (grid.getHoveredRow(), -1) << "below the last shown row";
}

namespace
{
    /** Counts the repaints a component asks for: a repaint reaches its cached image first. */
    struct RepaintCounter final : public juce::CachedComponentImage
    {
        // Drawing through this cache does nothing; only the invalidate calls matter, each counted
        // as one repaint request.
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                           { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override  { ++count; return true; }
        void releaseResources() override {}

        // Returns the count so far and resets it to zero, so each check sees only the requests
        // since the last one.
        int take()      { return std::exchange (count, 0); }

        int count = 0;
    };
}

TEST (ProjectGrid, RepaintsOnlyWhenTheHoverOrTheContentChanges)
{
    ProjectGridComponent grid;
    // A component that is not visible passes no repaint on to its cached image, so the counts
    // below would all be zero without this.
    grid.setVisible (true);
    grid.setSize (480, 0);
    grid.setProjects (namedProjects ({ "a", "b", "c" }), nullptr);

    auto* counter = new RepaintCounter();
    grid.setCachedComponentImage (counter);     // owned by the grid from here
    // Drops whatever was counted while the counter was being installed.
    counter->take();

    // Entering row 1 asks for one repaint.
    grid.mouseMove (mouseEventAt (grid, { 10, 70 }));
    EXPECT_EQ (counter->take(), 1) << "into a row";
    // y 130 is still row 1 (68 to 135), so the hover does not change and no repaint is asked for.
    grid.mouseMove (mouseEventAt (grid, { 300, 130 }));
    EXPECT_EQ (counter->take(), 0) << "within the same row";
    grid.mouseMove (mouseEventAt (grid, { 300, 140 }));
    EXPECT_EQ (counter->take(), 1) << "into the next row";
    // Leaving clears the hover from row 2, which needs one repaint.
    grid.mouseExit (mouseEventAt (grid, { 300, 400 }));
    EXPECT_EQ (counter->take(), 1);
    grid.mouseExit (mouseEventAt (grid, { 300, 400 }));
    EXPECT_EQ (counter->take(), 0) << "nothing was highlighted";

    grid.setFilter ("b");
    // At least one, since a filter change may repaint more than once; only the lack of any repaint
    // is a failure.
    EXPECT_GE (counter->take(), 1);
    // Id 101 is "b", the project that the filter "b" shows.
    grid.setCoverImage (101, juce::Image (juce::Image::RGB, 4, 4, true));
    EXPECT_GE (counter->take(), 1);

    // Removing the cache deletes the counter while the grid still lives; the pointer must not be
    // used after this.
    grid.setCachedComponentImage (nullptr);
}

//==============================================================================
// Drawing, in a grid 480 wide: thumbnail square (14, y + 11, 46, 46), name from x 72, pill
// (358, y + 18, 108, 32).

TEST (ProjectGridPaint, RowsDrawPlaceholderLetterNamePillAndHover)
{
    ProjectGridComponent grid;
    grid.setSize (480, 0);
    grid.setProjects ({ makeProject (1, "midnight"), makeProject (2, "") }, nullptr);
    // y 80 is in row 1, so that row draws hovered in the snapshot below.
    grid.mouseMove (mouseEventAt (grid, { 200, 80 }));   // hover the second row

    // A scale of 1 keeps snapshot pixels in component coordinates, so the drawing layout above can
    // be checked pixel by pixel.
    const auto image = grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f);
    const auto placeholder = ProjectGridComponent::placeholderColourFor ("midnight");

    // Row 0, not hovered.
    EXPECT_EQ (image.getPixelAt (5, 5), Palette::background);
    // (17, 14) is inside the square 14..59 by 11..56, away from the letter, and (13, 30) is one
    // pixel left of it.
    EXPECT_EQ (image.getPixelAt (17, 14), placeholder);
    EXPECT_EQ (image.getPixelAt (13, 30), Palette::background);
    // The letter is white laid over the placeholder, so the square's brightest pixel is that
    // blend, within a tolerance for anti-aliasing.
    EXPECT_TRUE (colourNear (brightestPixel (image, { 14, 11, 46, 46 }),
                             placeholder.overlaidWith (juce::Colour (0xb2ffffff)), 8)) << "the letter M";
    EXPECT_TRUE (colourNear (brightestPixel (image, { 72, 0, 272, 68 }), Palette::textPrimary, 8));
    // The pill spans x 358 to 465: 361 is inside its fill, 358 and 465 are its border, and 467 is
    // outside.
    EXPECT_EQ (image.getPixelAt (361, 34), Palette::surfaceRaised);
    EXPECT_EQ (image.getPixelAt (358, 34), Palette::border);
    EXPECT_EQ (image.getPixelAt (465, 34), Palette::border);
    EXPECT_EQ (image.getPixelAt (467, 34), Palette::background);
    EXPECT_TRUE (colourNear (brightestPixel (image, { 380, 20, 64, 28 }), Palette::textPrimary, 12)) << "Select Project";

    // Row 1, hovered, with an empty name: no letter and no name, a brighter pill.
    const auto emptyPlaceholder = ProjectGridComponent::placeholderColourFor ({});
    // A hovered row fills with surface instead of background.
    EXPECT_EQ (image.getPixelAt (5, 73), Palette::surface);
    EXPECT_EQ (image.getPixelAt (361, 68 + 34), juce::Colour (0xff3a3a3d));
    // Inset by 2 px from the square's edges, the brightest pixel is the placeholder itself, so no
    // letter was drawn for the empty name.
    EXPECT_EQ (brightestPixel (image, { 16, 68 + 13, 42, 42 }), emptyPlaceholder);
    // Nothing brighter than the row fill appears where the name would go: an empty name draws no
    // text.
    EXPECT_EQ (brightestPixel (image, { 72, 70, 272, 64 }), Palette::surface);

    // The separator is a 1 px line centred on y 68: it tints rows 67 and 68.
    EXPECT_NE (image.getPixelAt (200, 67), Palette::background);
    EXPECT_EQ (image.getPixelAt (200, 66), Palette::background);
}

// The cover is wider than it is tall, so scaling it to the square's height pushes it past the
// square's sides.
TEST (ProjectGridPaint, ACoverFillsTheSquareAndAWideOneReachesPastItsSides)
{
    ProjectGridComponent grid;
    grid.setSize (480, 0);
    grid.setProjects ({ makeProject (9, "wide") }, nullptr);

    juce::Image cover (juce::Image::RGB, 100, 50, false);
    cover.clear (cover.getBounds(), juce::Colours::red);
    grid.setCoverImage (9, cover);
    EXPECT_TRUE (grid.hasCoverImageFor (9));

    // 100 x 50 scaled to 92 x 46, centred on x 37: from x -9 to 83, y 11 to 57.
    const auto image = grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f);
    // The cover starts at x -9, so it is clipped at the grid's left edge and x 0 is already red.
    EXPECT_EQ (image.getPixelAt (0, 12), juce::Colours::red);
    // x 82 is inside the cover's last column (up to 83), x 84 is past it.
    EXPECT_EQ (image.getPixelAt (82, 12), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (84, 12), Palette::background);
    // The top edge is the square's y 11; y 10 above it is still row background.
    EXPECT_EQ (image.getPixelAt (40, 11), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (40, 10), Palette::background);
    EXPECT_EQ (image.getPixelAt (14, 11), juce::Colours::red) << "the corners are square";

    // A later cover for the same id replaces it.
    cover.clear (cover.getBounds(), juce::Colours::blue);
    grid.setCoverImage (9, cover);
    EXPECT_EQ (grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f).getPixelAt (40, 30), juce::Colours::blue);
}

//==============================================================================
namespace
{
    /** An image server on 127.0.0.1 that serves bodies with a stated length (any length, also
        one longer than the body it actually sends) or chunked, with no length at all. */
    class ImageServer
    {
    public:
        ImageServer()
        {
            // The pattern takes one run of word characters after the slash; matches[1] is that
            // name, the key into bodies.
            server.Get (R"(/(\w+))", [this] (const httplib::Request& request, httplib::Response& response)
            {
                // The entry is copied under the lock, so the rest of the handler runs without it.
                const auto entry = find (request.matches[1]);

                // Unknown names answer 404 with no body.
                if (entry.body == nullptr)
                {
                    response.status = 404;
                    return;
                }

                // The shared pointer keeps the bytes alive for the content provider even if add
                // replaces the entry meanwhile.
                auto body = entry.body;

                if (entry.trickle || entry.chunked)
                {
                    // A trickle sends 1 KiB every 100 ms: fast enough for any stall limit,
                    // never done in time.
                    const size_t pieceSize = entry.trickle ? 1024 : 65536;
                    const auto pause = std::chrono::milliseconds (entry.trickle ? 100 : 0);

                    response.set_chunked_content_provider ("image/png", [body, pieceSize, pause] (size_t offset, httplib::DataSink& sink)
                    {
                        std::this_thread::sleep_for (pause);
                        // The last piece is whatever remains: a 70000-byte body sends 65536 bytes,
                        // then 4464.
                        const auto n = std::min<size_t> (pieceSize, body->size() - offset);

                        // A failed write, as when the client has closed the connection, ends the
                        // response.
                        if (! sink.write (body->data() + offset, n))
                            return false;

                        // done is called only once the last byte is written, which ends the
                        // chunked stream.
                        if (offset + n >= body->size())
                            sink.done();

                        return true;
                    });
                }
                else
                {
                    // set_content sends the whole body with its Content-Length; padded bodies set
                    // that stated length.
                    response.set_content (*body, "image/png");
                }
            });

            // The port is kept for the addresses that add builds.
            port = serverThread.start (server);
        }

        /** Serves the bytes under /name. */
        juce::String add (const std::string& name, std::string body, bool chunked, bool trickle = false)
        {
            // The lock is needed because the handler reads bodies on the server's threads.
            const std::lock_guard<std::mutex> sl (lock);
            bodies[name] = { std::make_shared<const std::string> (std::move (body)), chunked, trickle };
            return "http://127.0.0.1:" + juce::String (port) + "/" + name;
        }

    private:
        struct Entry { std::shared_ptr<const std::string> body; bool chunked = false, trickle = false; };

        Entry find (const std::string& name)
        {
            const std::lock_guard<std::mutex> sl (lock);
            const auto it = bodies.find (name);
            // A missing name gives an Entry with a null body, which the handler answers with 404.
            return it != bodies.end() ? it->second : Entry{};
        }

        std::mutex lock;

        httplib::Server server;
        std::map<std::string, Entry> bodies;
        // Declared after server and bodies, so it is destroyed before both of them.
        ServerThread serverThread;
        int port = 0;
    };

    std::string padded (std::string body, size_t size)
    {
        // NUL bytes are appended up to size; a body already as long or longer is never cut.
        body.resize (std::max (size, body.size()), '\0');
        return body;
    }

    constexpr size_t mib = 1024 * 1024;

    /** A grid on a client of the scripted service; covers come from the image server. */
    class CoverTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The client talks to the scripted service with a session token; covers are fetched
            // through it.
            client.setServerUrl (service.getBaseUrl());
            client.setSessionToken ("tok");
            // Width 480 matches the drawing layout; the height follows the rows.
            grid.setSize (480, 0);
        }

        void TearDown() override
        {
            // Runs before the members are destroyed, so no job is left working on the client, grid
            // or service.
            BackgroundJobRunner::cancelAndWaitForJobs (client);
        }

        void serveCoverAddress (int projectId, const juce::String& address)
        {
            // The address is put into the JSON unescaped, so it must hold no quote or backslash.
            service.setReply ("GET", coverPath (projectId),
                              ScriptedReply::json (200, "{\"url\":\"" + address + "\"}"));
        }

        static juce::String coverPath (int projectId)     { return "/api/projects/" + juce::String (projectId) + "/cover"; }

        int coverRequests (int projectId) const             { return (int) service.getRequestsTo ("GET", coverPath (projectId)).size(); }

        /** Waits until every cover job has ended and its message, if any, has been handled. */
        void waitForCoverJobs()
        {
            // Jobs may post their result to the message thread as they end, so messages are pumped
            // while waiting, up to 120 s.
            ASSERT_TRUE (pumpMessagesUntil ([this] { return BackgroundJobRunner::getNumRunningJobs (client) == 0; }, 120000));
            bool markerRan = false;
            // The marker is posted after the last job ended, so it runs after any message those
            // jobs posted before it.
            juce::MessageManager::callAsync ([&markerRan] { markerRan = true; });
            ASSERT_TRUE (pumpMessagesUntil ([&markerRan] { return markerRan; }));
        }

        FakeWebService service;
        ImageServer images;
        ApiClient client;
        ProjectGridComponent grid;
    };
}

TEST_F (CoverTest, JobsStartOnlyForProjectsWithACoverAndNoneStored)
{
    const auto png = noisePng (8, 8);
    serveCoverAddress (1, images.add ("one", png, false));
    serveCoverAddress (3, images.add ("three", png, false));
    // Project 4 has the cover flag but the service answers 404, so its job ends without a cover.
    service.setReply ("GET", coverPath (4), ScriptedReply::json (404, "{}"));

    // Project 2 has no cover flag, so no job starts for it and its endpoint is never asked.
    grid.setProjects ({ makeProject (1, "a", true), makeProject (2, "b", false),
                        makeProject (3, "c", true), makeProject (4, "d", true) }, &client);
    waitForCoverJobs();

    EXPECT_TRUE (grid.hasCoverImageFor (1));
    EXPECT_TRUE (grid.hasCoverImageFor (3));
    EXPECT_FALSE (grid.hasCoverImageFor (2));
    EXPECT_FALSE (grid.hasCoverImageFor (4));
    EXPECT_EQ (coverRequests (1), 1);
    EXPECT_EQ (coverRequests (2), 0);
    EXPECT_EQ (coverRequests (3), 1);
    EXPECT_EQ (coverRequests (4), 1);

    // The next list fetches only the cover that failed; stored ones stay (even across lists).
    grid.setProjects ({ makeProject (1, "a", true), makeProject (4, "d", true) }, &client);
    waitForCoverJobs();

    EXPECT_EQ (coverRequests (1), 1);
    EXPECT_EQ (coverRequests (4), 2);
    EXPECT_TRUE (grid.hasCoverImageFor (3));
}

TEST_F (CoverTest, JobsForSeveralProjectsRunAtTheSameTime)
{
    // Silence holds the requests unanswered, so two held at once shows both jobs running together.
    service.setReply ("GET", coverPath (1), ScriptedReply::silence());
    service.setReply ("GET", coverPath (2), ScriptedReply::silence());

    grid.setProjects ({ makeProject (1, "a", true), makeProject (2, "b", true) }, &client);

    EXPECT_TRUE (service.waitForHeldRequests (2)) << "both cover requests are waiting at once";
    // Once released, the held requests bring no cover address, so neither project gets a cover.
    service.releaseHeldRequests();
    waitForCoverJobs();

    EXPECT_FALSE (grid.hasCoverImageFor (1));
    EXPECT_FALSE (grid.hasCoverImageFor (2));
}

TEST_F (CoverTest, BodiesAreReadUpToTheStatedLengthAndNeverPast10MiB)
{
    // Two images either side of the limit: the small one decodes from the first 10 MiB, the
    // large one only when more than 10 MiB are read.
    const auto small = noisePng (1850, 1850);
    const auto large = noisePng (1900, 1900);
    ASSERT_LT (small.size(), 10 * mib);
    ASSERT_GT (large.size(), 10 * mib);
    ASSERT_LT (large.size(), 11 * mib);

    struct Case { int projectId; const char* name; std::string body; bool chunked; bool decodes; };

    // Each PNG is padded with NULs to the stated size; only a PNG wholly within the first 10 MiB
    // decodes, so 3 and 5 fail whether a length is stated or not, and 2 and 4 succeed despite
    // their 20 MiB.
    const std::vector<Case> cases {
        { 1, "stated3",        padded (noisePng (1000, 1000), 3 * mib), false, true },
        { 2, "stated20small",  padded (small, 20 * mib),                false, true },
        { 3, "stated20large",  padded (large, 20 * mib),                false, false },
        { 4, "unstatedsmall",  padded (small, 20 * mib),                true,  true },
        { 5, "unstatedlarge",  padded (large, 20 * mib),                true,  false },
    };

    juce::Array<ProjectInfo> projects;

    for (const auto& c : cases)
    {
        serveCoverAddress (c.projectId, images.add (c.name, c.body, c.chunked));
        projects.add (makeProject (c.projectId, c.name, true));
    }

    grid.setProjects (projects, &client);
    waitForCoverJobs();

    for (const auto& c : cases)
        EXPECT_EQ (grid.hasCoverImageFor (c.projectId), c.decodes) << c.name;
}

TEST_F (CoverTest, OnlyHttpAndHttpsAddressesAreFetched)
{
    // A perfectly good image on the local disk: an address from the service must not reach it.
    const auto file = kelvaron::test::getSandboxHome().getChildFile ("cover.png");
    const auto png = noisePng (4, 4);
    ASSERT_TRUE (file.replaceWithData (png.data(), png.size()));

    // A file URL, an ftp URL and a bare path are each refused; only project 3 is fetched.
    serveCoverAddress (1, juce::URL (file).toString (false));
    serveCoverAddress (2, "ftp://127.0.0.1/cover.png");
    serveCoverAddress (3, images.add ("ok", png, false).replace ("http://", "HTTP://"));
    serveCoverAddress (4, file.getFullPathName());

    grid.setProjects ({ makeProject (1, "a", true), makeProject (2, "b", true),
                        makeProject (3, "c", true), makeProject (4, "d", true) }, &client);
    waitForCoverJobs();

    EXPECT_FALSE (grid.hasCoverImageFor (1));
    EXPECT_FALSE (grid.hasCoverImageFor (2));
    EXPECT_TRUE (grid.hasCoverImageFor (3));
    EXPECT_FALSE (grid.hasCoverImageFor (4));
}

TEST_F (CoverTest, ACoverThatArrivesAfterTheGridIsGoneIsDropped)
{
    // The 300 ms delay lets the grid be destroyed before the cover address arrives.
    service.setReply ("GET", coverPath (1), ScriptedReply::json (200, "{\"url\":\"" + images.add ("late", noisePng (8, 8), false) + "\"}")
                                                .withDelay (300));

    auto doomed = std::make_unique<ProjectGridComponent>();
    doomed->setProjects ({ makeProject (1, "a", true) }, &client);
    // The grid is gone while its job still runs; the job must finish and its result be dropped
    // with no grid to take it.
    doomed.reset();

    waitForCoverJobs();
    // The request was still made exactly once: destroying the grid does not cancel the job.
    EXPECT_EQ (coverRequests (1), 1);
}

TEST_F (CoverTest, AFewCoversAreFetchedAtATimeAndTheRestWaitTheirTurn)
{
    constexpr int numProjects = 10;
    // No more than this many cover requests reach the service at once, however many jobs are
    // queued.
    constexpr auto workers = BackgroundJobRunner::maxQueuedWorkers;
    juce::Array<ProjectInfo> projects;

    for (int id = 1; id <= numProjects; ++id)
    {
        service.setReply ("GET", coverPath (id), ScriptedReply::silence());
        projects.add (makeProject (id, "p", true));
    }

    grid.setProjects (projects, &client);

    ASSERT_TRUE (service.waitForHeldRequests (workers));
    // The pause gives queued jobs time to send extra requests if the limit did not hold.
    juce::Thread::sleep (300);
    EXPECT_EQ (service.getNumRequests(), workers) << "the others wait in the queue";
    // All 10 jobs count as running, held or waiting, so getNumRunningJobs reaches 0 only when the
    // last queued job ends.
    EXPECT_EQ (BackgroundJobRunner::getNumRunningJobs (client), numProjects) << "waiting jobs count as not finished";

    // Answers free the workers for the next covers of the list, in list order.
    service.releaseHeldRequests();
    // Releasing the first batch lets the next batch start, for 2 * workers requests in all; the
    // loop after it assumes that many projects exist.
    ASSERT_TRUE (service.waitForRequests (2 * workers));
    ASSERT_TRUE (service.waitForHeldRequests (workers));

    for (int id = 1; id <= 2 * workers; ++id)
        EXPECT_EQ (coverRequests (id), 1) << id;

    // Answering 404 from now on lets the remaining jobs end quickly without covers.
    for (int id = 1; id <= numProjects; ++id)
        service.setReply ("GET", coverPath (id), ScriptedReply::json (404, "{}"));

    service.releaseHeldRequests();
    waitForCoverJobs();

    // Every project was asked exactly once: no job is retried or started twice.
    for (int id = 1; id <= numProjects; ++id)
        EXPECT_EQ (coverRequests (id), 1) << id;
}

namespace
{
    struct ScopedCoverTimeLimits
    {
        explicit ScopedCoverTimeLimits (BackgroundJobs::CoverTimeLimits limits)    { BackgroundJobs::setCoverTimeLimits (limits); }
        ~ScopedCoverTimeLimits()                                                    { BackgroundJobs::setCoverTimeLimits (saved); }

        // Member initializers run before the constructor body, so this holds the limits that were
        // in force before the test's own are set.
        const BackgroundJobs::CoverTimeLimits saved = BackgroundJobs::getCoverTimeLimits();
    };
}

TEST_F (CoverTest, ADownloadEndsByItselfWhenTheImageServerStallsOrTrickles)
{
    // A stall of 1 s, 3 s for the whole download. The trickling server would deliver its
    // sound picture in about 7 s: only the deadline stops it. Nothing here cancels the jobs.
    const ScopedCoverTimeLimits limits ({ 1000, 3000 });

    const auto picture = noisePng (150, 150);
    // Over 60000 bytes at 1 KiB per 100 ms take about 59 pieces, near 6 s, well past the 3 s
    // deadline.
    ASSERT_GT (picture.size(), 60000u);

    // The silent path answers nothing, so project 1 runs into the stall limit.
    service.setReply ("GET", "/images/silent", ScriptedReply::silence());
    serveCoverAddress (1, service.getBaseUrl() + "/images/silent");
    serveCoverAddress (2, images.add ("trickle", picture, false, true));
    serveCoverAddress (3, images.add ("quick", picture, false));

    grid.setProjects ({ makeProject (1, "silent", true), makeProject (2, "trickle", true),
                        makeProject (3, "quick", true) }, &client);

    // The 30 s bound is well above the 3 s deadline, so the jobs must end by their own limits.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return BackgroundJobRunner::getNumRunningJobs (client) == 0; }, 30000));
    waitForCoverJobs();

    EXPECT_FALSE (grid.hasCoverImageFor (1));
    EXPECT_FALSE (grid.hasCoverImageFor (2));
    EXPECT_TRUE (grid.hasCoverImageFor (3));
}

TEST_F (CoverTest, KeptCoversAreScaledToTheThumbnailAndLookTheSame)
{
    // 50 covers of 1000 x 1000 pixels would keep 191 MiB at full size.
    juce::Image split (juce::Image::RGB, 1000, 1000, false);
    // The two halves are distinct colours, so a scaled cover that moves or blends them shows up in
    // the comparison below.
    split.clear ({ 0, 0, 500, 1000 }, juce::Colour (0xffd03020));
    split.clear ({ 500, 0, 500, 1000 }, juce::Colour (0xff2040e0));

    const auto jpeg = encodeImage (split, juce::JPEGImageFormat());
    // A 3:1 image checks that scaling keeps the aspect ratio.
    const auto wide = encodeImage (filledImage (1200, 400, juce::Colour (0xff30a050)), juce::PNGImageFormat());

    constexpr int numSquare = 50;
    // All 50 projects use one address, so the same picture is decoded and scaled 50 times.
    const auto squareAddress = images.add ("square", jpeg, false);
    juce::Array<ProjectInfo> projects;

    for (int id = 1; id <= numSquare; ++id)
    {
        serveCoverAddress (id, squareAddress);
        projects.add (makeProject (id, "p" + juce::String (id), true));
    }

    serveCoverAddress (numSquare + 1, images.add ("wide", wide, false));
    projects.add (makeProject (numSquare + 1, "wide", true));

    grid.setProjects (projects, &client);
    waitForCoverJobs();

    // The kept side depends on the grid, between one and two times thumbnailSize.
    const auto side = CoverDecoder::thumbnailPixelsFor (grid);
    ASSERT_GE (side, CoverDecoder::thumbnailSize);
    ASSERT_LE (side, 2 * CoverDecoder::thumbnailSize);

    size_t keptBytes = 0;

    for (int id = 1; id <= numSquare; ++id)
    {
        const auto image = grid.getCoverImageFor (id);
        ASSERT_TRUE (image.isValid()) << id;
        EXPECT_EQ (image.getWidth(), side) << id;
        EXPECT_EQ (image.getHeight(), side) << id;
        // 4 bytes per pixel is the size at which the kept covers are counted.
        keptBytes += (size_t) image.getWidth() * (size_t) image.getHeight() * 4;
    }

    // 50 * 92 * 92 * 4 = 1692800 bytes, with 92 being twice the 46-pixel square.
    EXPECT_LE (keptBytes, (size_t) numSquare * 92 * 92 * 4) << "at most 1.6 MiB for all 50";

    const auto wideImage = grid.getCoverImageFor (numSquare + 1);
    EXPECT_EQ (wideImage.getHeight(), side);
    // Scaled to the kept height, 1200 x 400 keeps its 3:1 ratio.
    EXPECT_EQ (wideImage.getWidth(), 3 * side);

    // On screen the small cover draws like the full picture would: the same colours in the
    // same places, but for a thin seam where the halves meet.
    grid.setProjects ({ makeProject (1, "p", true) }, nullptr);
    const auto drawn = grid.createComponentSnapshot ({ 0, 0, 480, 68 }, true, 1.0f);

    ProjectGridComponent fullSize;
    fullSize.setSize (480, 0);
    fullSize.setProjects ({ makeProject (1, "p", true) }, nullptr);
    // The same JPEG at full size, drawn by a second grid, is the reference image.
    fullSize.setCoverImage (1, CoverDecoder::decode (jpeg.data(), jpeg.size()));
    const auto expected = fullSize.createComponentSnapshot ({ 0, 0, 480, 68 }, true, 1.0f);

    int differing = 0;

    // These bounds are the thumbnail square, x 14 to 59 and y 11 to 56.
    for (int y = 11; y < 57; ++y)
        for (int x = 14; x < 60; ++x)
            if (! colourNear (drawn.getPixelAt (x, y), expected.getPixelAt (x, y), 16))
                ++differing;

    // Up to 3 * 46 = 138 of the 2116 pixels may differ, about three columns for the seam where the
    // halves meet.
    EXPECT_LE (differing, 3 * 46) << "of " << 46 * 46 << " thumbnail pixels";
    // x 20 is in the left half and x 54 in the right half, each far from the seam.
    EXPECT_TRUE (colourNear (drawn.getPixelAt (20, 34), juce::Colour (0xffd03020), 12));
    EXPECT_TRUE (colourNear (drawn.getPixelAt (54, 34), juce::Colour (0xff2040e0), 12));
}
