// The issue list: rows and their layout, the three action zones of a row (presses and
// tooltips), what a row draws for each status, and a rebuild from inside a row's own click.

#include "editor/IssueListComponent.h"
#include "editor/KelvaronLookAndFeel.h"
#include "editor/Palette.h"
#include "support/PixelTestHelpers.h"
#include "support/UiTestHelpers.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

using kelvaron::test::brightestPixel;
using kelvaron::test::brightness;
using kelvaron::test::colourNear;
using kelvaron::test::mouseEventAt;

namespace
{
    //==============================================================================
    IssueInfo makeIssue (int id, const juce::String& status, const juce::String& description = "Kick too loud",
                         const juce::String& color = "#12ab34")
    {
        // Fills only the fields the rows read. The defaults give every row a non-empty description
        // and a six-digit colour, so tests that don't care about them still draw a dot and text.
        IssueInfo issue;
        issue.id = id;
        issue.description = description;
        issue.status = status;
        issue.color = color;
        return issue;
    }

    // One report from onStatusChange. Reports are kept in arrival order, so a test can check both
    // that a press reported and how many times.
    struct Call
    {
        int projectId, issueId;
        juce::String status;
    };

    /** A list of 400 px with one row per issue, recording every status change it reports. */
    struct ListFixture
    {
        // Height 10 is only a start: setIssues resizes the list to 32 px per row, so one issue
        // ends as a single 400 x 32 row. Every row gets project id 77, which each report must
        // carry back.
        explicit ListFixture (const juce::Array<IssueInfo>& issues, int width = 400)
        {
            list.setSize (width, 10);
            // Records each report rather than applying it, so the rows keep the statuses they were
            // built with.
            list.onStatusChange = [this] (int projectId, int issueId, juce::String status)
            {
                calls.push_back ({ projectId, issueId, status });
            };
            list.setIssues (issues, 77);
        }

        IssueRowComponent& row (int i)      { return *list.getRow (i); }

        // Calls mouseDown directly with a synthetic event at y 16, the vertical middle of a 32 px
        // row, so no window or message loop is needed and x alone picks the zone.
        void press (int rowIndex, int x)    { row (rowIndex).mouseDown (mouseEventAt (row (rowIndex), { x, 16 })); }

        IssueListComponent list;
        std::vector<Call> calls;
    };

    // The snapshot includes children, so rendering the list draws its rows. Scale 1.0 keeps one
    // image pixel per component pixel, which every coordinate check below relies on.
    juce::Image render (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    // Paints a translucent top colour over an opaque bottom one; the expected highlight and
    // divider colours are derived this way from the row background.
    juce::Colour over (juce::Colour top, juce::Colour bottom)
    {
        return bottom.overlaidWith (top);
    }
}

//==============================================================================
TEST (IssueList, BuildsOneRowPerIssueStackedFromTheTopAndReplacesThemOnTheNextCall)
{
    IssueListComponent list;
    list.setBounds (5, 7, 300, 10);
    // Rows are 32 high and stacked from y 0, so three issues make the list 96 tall. setIssues
    // changes the height but keeps the position and width given by setBounds.
    list.setIssues ({ makeIssue (1, "OPEN"), makeIssue (2, "DONE"), makeIssue (3, "REJECTED") }, 42);

    ASSERT_EQ (list.getNumRows(), 3);
    EXPECT_EQ (list.getBounds(), juce::Rectangle<int> (5, 7, 300, 96));
    EXPECT_EQ (list.getNumChildComponents(), 3);

    for (int i = 0; i < 3; ++i)
    {
        auto* row = list.getRow (i);
        EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, 32 * i, 300, 32));
        EXPECT_TRUE (row->isVisible());
        EXPECT_EQ (row->getIssue().id, i + 1);
        EXPECT_EQ (row->getProjectId(), 42);
        EXPECT_EQ (list.getChildComponent (i), row) << "later rows lie on top of earlier ones";
    }

    // SafePointer clears itself when the row is deleted, which shows that the next setIssues
    // destroys the old rows instead of reusing them.
    juce::Component::SafePointer<IssueRowComponent> oldRow (list.getRow (0));
    list.setIssues ({ makeIssue (9, "OPEN") }, 43);

    EXPECT_EQ (oldRow.getComponent(), nullptr);
    ASSERT_EQ (list.getNumRows(), 1);
    EXPECT_EQ (list.getNumChildComponents(), 1);
    EXPECT_EQ (list.getRow (0)->getIssue().id, 9);
    EXPECT_EQ (list.getRow (0)->getProjectId(), 43);
    EXPECT_EQ (list.getBounds(), juce::Rectangle<int> (5, 7, 300, 32));

    // An empty array leaves no rows and a height of 0.
    list.setIssues ({}, 43);
    EXPECT_EQ (list.getNumChildComponents(), 0);
    EXPECT_EQ (list.getHeight(), 0);
}

TEST (IssueList, RowsTakeTheListsWidthWhenItChangesAndUseAPointingHand)
{
    IssueListComponent list;
    list.setSize (200, 0);
    list.setIssues ({ makeIssue (1, "OPEN"), makeIssue (2, "OPEN") }, 1);
    // A width change made after setIssues must still reach every row, here from 200 to 446.
    list.setSize (446, list.getHeight());

    EXPECT_EQ (list.getRow (1)->getBounds(), juce::Rectangle<int> (0, 32, 446, 32));
    EXPECT_EQ (list.getRow (1)->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (list.getMouseCursor(), juce::MouseCursor());
}

//==============================================================================
TEST (IssueRow, ZonesOfA400PixelRowChooseStatusAndTooltipByExactBounds)
{
    // Zones are 28 px wide and start 84 px from the right edge. At width 400 they are 316..343,
    // 344..371 and 372..399, and each pair of cases pins both ends of a zone.
    struct Case { int x; const char* status; const char* tooltip; };

    const Case cases[] = {
        { 0,   "",         "" },
        { 315, "",         "" },
        { 316, "OPEN",     "Carry over (keep open)" },
        { 343, "OPEN",     "Carry over (keep open)" },
        { 344, "DONE",     "Resolve (done)" },
        { 371, "DONE",     "Resolve (done)" },
        { 372, "REJECTED", "Reject" },
        { 399, "REJECTED", "Reject" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);

        // A status that no zone sets, so that every zone press reports.
        ListFixture f (juce::Array<IssueInfo> { makeIssue (5, "IN REVIEW") });
        // A fresh fixture per case keeps reports from earlier presses out of this case's count.
        f.press (0, c.x);

        // Both helpers are static and take the row width, so the zones can be checked without a
        // row. They must agree with what the real press reported.
        EXPECT_EQ (IssueRowComponent::tooltipForPositionAt (c.x, 400), juce::String (c.tooltip));
        EXPECT_EQ (IssueRowComponent::statusForPressAt (c.x, 400), juce::String (c.status));

        if (juce::String (c.status).isEmpty())
        {
            EXPECT_TRUE (f.calls.empty());
        }
        else
        {
            ASSERT_EQ (f.calls.size(), 1u);
            EXPECT_EQ (f.calls[0].projectId, 77);
            EXPECT_EQ (f.calls[0].issueId, 5);
            EXPECT_EQ (f.calls[0].status, juce::String (c.status));
        }
    }

    // Past the right edge no zone has a tooltip.
    EXPECT_EQ (IssueRowComponent::tooltipForPositionAt (400, 400), juce::String());
}

TEST (IssueRow, APressReportsOnlyAStatusThatDiffersFromTheCurrentOne)
{
    // x 330, 358 and 386 are the centres of the carry-over, resolve and reject zones.
    struct Case { const char* current; int x; const char* reported; };

    const Case cases[] = {
        { "OPEN",     330, nullptr },
        { "OPEN",     358, "DONE" },
        { "OPEN",     386, "REJECTED" },
        { "DONE",     358, nullptr },
        { "DONE",     330, "OPEN" },
        { "REJECTED", 386, nullptr },
        { "REJECTED", 358, "DONE" },
        { "",         330, "OPEN" },    // an empty status looks like OPEN but is not equal to it
        { "done",     358, "DONE" },    // comparisons are case-sensitive
        { "done",     330, "OPEN" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.current) + " @ " + juce::String (c.x));

        ListFixture f (juce::Array<IssueInfo> { makeIssue (8, c.current) });
        f.press (0, c.x);

        // nullptr means the press picked the row's current status, so nothing may be reported.
        if (c.reported == nullptr)
        {
            EXPECT_TRUE (f.calls.empty());
        }
        else
        {
            ASSERT_EQ (f.calls.size(), 1u);
            EXPECT_EQ (f.calls[0].status, juce::String (c.reported));
        }

        EXPECT_EQ (f.row (0).getIssue().status, juce::String (c.current)) << "the row never changes itself";
    }
}

TEST (IssueRow, APressBeforeTheOwnerSetACallbackDoesNothing)
{
    IssueListComponent list;
    list.setSize (400, 0);
    list.setIssues ({ makeIssue (1, "OPEN") }, 3);

    auto& row = *list.getRow (0);
    // No onStatusChange was assigned to the list, so the row's callback stays empty. A press in
    // the resolve zone must neither call anything nor change the row.
    row.mouseDown (mouseEventAt (row, { 358, 16 }));

    EXPECT_FALSE (static_cast<bool> (row.onStatusChange));
    EXPECT_EQ (row.getIssue().status, juce::String ("OPEN"));
}

//==============================================================================
namespace
{
    /** Lives inside the callable; records which copies of it are still alive, so a callback
        can tell whether the very closure it runs in was destroyed while it ran. */
    struct LifeProbe
    {
        // A function-local static, so the set exists before any probe is built. It holds only the
        // addresses of probes whose destructor has not run.
        static std::set<const LifeProbe*>& live()   { static std::set<const LifeProbe*> s; return s; }

        LifeProbe()                         { live().insert (this); }
        // A copy registers its own address, so each copy the callable makes is tracked apart from
        // the one it came from.
        LifeProbe (const LifeProbe&)        { live().insert (this); }
        ~LifeProbe()                        { live().erase (this); }
        // Assignment keeps the target's address, which is already registered, so the set needs no
        // change.
        LifeProbe& operator= (const LifeProbe&) = default;

        // True until the destructor for this address has run.
        bool isAlive() const                { return live().count (this) > 0; }
    };
}

TEST (IssueRow, TheOwnerMayRebuildTheListFromInsideTheRowsOwnClick)
{
    IssueListComponent list;
    list.setSize (400, 0);

    juce::Array<IssueInfo> issues { makeIssue (1, "OPEN"), makeIssue (2, "OPEN") };
    bool closureSurvivedTheRebuild = false;
    int calls = 0;

    // The probe is captured by value inside the callable, so it lives as long as the copy of the
    // callable that holds it. Everything else is captured by reference.
    list.onStatusChange = [&, probe = LifeProbe()] (int, int issueId, juce::String status)
    {
        ++calls;

        for (auto& issue : issues)
            if (issue.id == issueId)
                issue.status = status;

        // Row 1 is deleted here while its mouseDown is still on the stack. The check after it asks
        // whether the copy of the callable running now was destroyed with it.
        list.setIssues (issues, 1);     // deletes the row whose click is running

        closureSurvivedTheRebuild = probe.isAlive();
    };

    list.setIssues (issues, 1);

    // Row 1 holds issue 2, and x 358 is the resolve zone, so the callback sets issue 2 to DONE
    // before rebuilding.
    juce::Component::SafePointer<IssueRowComponent> clicked (list.getRow (1));
    clicked->mouseDown (mouseEventAt (*clicked, { 358, 16 }));

    EXPECT_EQ (calls, 1);
    // The clicked row is gone and replaced by a new one built from the updated issues.
    EXPECT_EQ (clicked.getComponent(), nullptr);
    EXPECT_TRUE (closureSurvivedTheRebuild) << "the callable being run was destroyed by the rebuild";
    ASSERT_EQ (list.getNumRows(), 2);
    EXPECT_EQ (list.getRow (1)->getIssue().status, juce::String ("DONE"));
    EXPECT_EQ (list.getRow (0)->getIssue().status, juce::String ("OPEN"));
}

//==============================================================================
// Drawing. A list of one 400 x 32 row: background Palette::surfaceRaised, zones centred at
// x 330 (carry over), 358 (resolve) and 386 (reject), cy 16.

namespace
{
    // The list goes out of scope after rendering; the returned juce::Image is reference counted
    // and stays valid.
    juce::Image renderRow (const IssueInfo& issue, int width = 400)
    {
        IssueListComponent list;
        list.setSize (width, 0);
        list.setIssues ({ issue }, 1);
        return render (list);
    }

    // The marked zone's highlight as it appears once composited onto the row background.
    const juce::Colour highlightOverSurface = over (juce::Colour (0x593f3f46), Palette::surfaceRaised);

    // A 14 x 14 box centred on the zone centre and on y 16; for 330 it spans x 323..336.
    // highlightProbe (330) gives (318, 3), which lies inside zone 316..343 but left of and above
    // that box.
    juce::Rectangle<int> iconBox (int centreX)      { return { centreX - 7, 9, 14, 14 }; }

    // A point inside a zone's highlight that no icon touches.
    juce::Point<int> highlightProbe (int centreX)   { return { centreX - 12, 3 }; }

    // Each centre is its zone's left edge plus 14: 316 + 14 = 330, 344 + 14 = 358, 372 + 14 = 386.
    const int zoneCentres[] = { 330, 358, 386 };

    /** An unlit icon is textMuted at alpha 0x80: grey, and (even where the two strokes of the
        cross overlap) far darker than the dimmest lit colour, textSecondary 0xffa1a1aa. */
    bool isUnlitIcon (juce::Colour brightest)
    {
        // Red may differ from blue by up to 10 and from green by up to 4, which allows for the
        // slight tint of the muted grey. The brightness bounds then separate a drawn icon both
        // from bare background and from any lit colour.
        const auto grey = std::abs (brightest.getRed() - brightest.getBlue()) <= 10
                           && std::abs (brightest.getRed() - brightest.getGreen()) <= 4;
        return grey && brightness (brightest) > brightness (Palette::surfaceRaised) + 20
                    && brightness (brightest) < 0x68;
    }
}

TEST (IssueRowPaint, TheCurrentZoneIsMarkedAndItsIconLitInItsColour)
{
    // An empty status lights the carry-over zone just as OPEN does, even though a press treats it
    // as different from OPEN.
    struct Case { const char* status; int litZone; juce::Colour litColour; };

    const Case cases[] = {
        { "OPEN",     0, Palette::textSecondary },
        { "",         0, Palette::textSecondary },
        { "DONE",     1, Palette::success },
        { "REJECTED", 2, Palette::danger },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        const auto image = renderRow (makeIssue (1, c.status));

        for (int zone = 0; zone < 3; ++zone)
        {
            SCOPED_TRACE (zone);
            const auto centre = zoneCentres[zone];
            const auto probe = highlightProbe (centre);
            // The brightest pixel in the icon box stands for the icon's colour, since the
            // antialiased edges of its strokes are darker.
            const auto icon = brightestPixel (image, iconBox (centre));

            if (zone == c.litZone)
            {
                EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), highlightOverSurface, 1));
                // A tolerance of 40 allows for antialiasing of the thin icon strokes.
                EXPECT_TRUE (colourNear (icon, c.litColour, 40));
            }
            else
            {
                // Tolerance 0: an unmarked zone leaves the background untouched.
                EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), Palette::surfaceRaised, 0));
                EXPECT_TRUE (isUnlitIcon (icon)) << icon.toDisplayString (true);
            }
        }
    }
}

TEST (IssueRowPaint, AnUnknownOrLowerCaseStatusMarksNothingAndKeepsTheDescriptionBright)
{
    // Status matching is exact, so lower-case done and an unknown status light no zone and don't
    // mute the description as a closed issue would.
    for (auto status : { "done", "IN REVIEW" })
    {
        SCOPED_TRACE (status);
        const auto image = renderRow (makeIssue (1, status, "Vocals clip in the chorus"));

        for (auto centre : zoneCentres)
        {
            const auto probe = highlightProbe (centre);
            EXPECT_TRUE (colourNear (image.getPixelAt (probe.x, probe.y), Palette::surfaceRaised, 0));
            EXPECT_TRUE (isUnlitIcon (brightestPixel (image, iconBox (centre))));
        }

        // The description area starts at x 28 and y 4 and spans 280 x 24.
        EXPECT_TRUE (colourNear (brightestPixel (image, { 28, 4, 280, 24 }), Palette::textPrimary, 12));
    }
}

TEST (IssueRowPaint, DescriptionIsMutedForClosedIssuesAndEmptyOnesShowAPlaceholder)
{
    struct Case { const char* status; const char* description; juce::Colour colour; };

    const Case cases[] = {
        { "OPEN",     "Snare buried",  Palette::textPrimary },
        { "DONE",     "Snare buried",  Palette::textMuted },
        { "REJECTED", "Snare buried",  Palette::textMuted },
        { "OPEN",     "",              Palette::textPrimary },
        { "DONE",     "",              Palette::textMuted },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " / " + c.description);
        const auto image = renderRow (makeIssue (1, c.status, c.description));
        // The same description area as above; closed issues draw their text in textMuted, open
        // ones in textPrimary.
        EXPECT_TRUE (colourNear (brightestPixel (image, { 28, 4, 280, 24 }), c.colour, 12));
    }

    // "(no description)" is drawn, and draws the same pixels as that very text would.
    const auto placeholder = renderRow (makeIssue (1, "OPEN", ""));
    const auto literal = renderRow (makeIssue (1, "OPEN", "(no description)"));
    // A different text proves that sameArea can tell two drawings apart, so the equality above
    // cannot hold trivially.
    const auto other = renderRow (makeIssue (1, "OPEN", "something else"));

    auto sameArea = [] (const juce::Image& a, const juce::Image& b)
    {
        // Compares only the description area, x 28..307 and y 4..27.
        for (int y = 4; y < 28; ++y)
            for (int x = 28; x < 308; ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    EXPECT_TRUE (sameArea (placeholder, literal));
    EXPECT_FALSE (sameArea (placeholder, other));
}

TEST (IssueRowPaint, DotTakesTheMarkerColourAndFallsBackToMuted)
{
    struct Case { const char* color; juce::Colour expected; };

    // A doubled hash still parses to the six digits after it. An empty or three-digit value falls
    // back to textMuted.
    const Case cases[] = {
        { "#12ab34", juce::Colour (0xff12ab34) },
        { "##ff8800", juce::Colour (0xffff8800) },
        { "",        Palette::textMuted },
        { "#abc",    Palette::textMuted },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.color);
        const auto image = renderRow (makeIssue (1, "OPEN", "x", c.color));
        EXPECT_EQ (image.getPixelAt (16, 16), c.expected);      // the dot's centre: (12, 12, 8, 8)
        // (16, 8) lies above the dot, which spans y 12..19, so it must stay background.
        EXPECT_EQ (image.getPixelAt (16, 8), Palette::surfaceRaised);
    }
}

TEST (IssueRowPaint, DividerRunsFromY4ToY28AndTheBottomLineSitsOnTheLastRow)
{
    const auto image = renderRow (makeIssue (1, "IN REVIEW"));
    const auto divider = over (juce::Colour (0x333f3f46), Palette::surfaceRaised);

    // x 316 is the left edge of the first zone. The divider covers y 4..27 inclusive, rows 3 and
    // 28 stay bare, and so does x 315.
    EXPECT_TRUE (colourNear (image.getPixelAt (316, 4), divider, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (316, 27), divider, 1));
    EXPECT_EQ (image.getPixelAt (316, 3), Palette::surfaceRaised);
    EXPECT_EQ (image.getPixelAt (316, 28), Palette::surfaceRaised);
    EXPECT_EQ (image.getPixelAt (315, 10), Palette::surfaceRaised);

    // A 1.0 line centred on y 31 covers half of rows 30.5..31.5: row 31 gets part of it.
    EXPECT_NE (image.getPixelAt (200, 31), Palette::surfaceRaised);
    // Row 29 is clear of the bottom line, so it must be bare background.
    EXPECT_EQ (image.getPixelAt (200, 29), Palette::surfaceRaised);
}

TEST (IssueRowPaint, AMarkedZoneRunsFromY1ToY31)
{
    // DONE marks the resolve zone, x 344..371. Probing at x 346 avoids its icon, which spans
    // 351..364.
    const auto image = renderRow (makeIssue (1, "DONE"));

    EXPECT_TRUE (colourNear (image.getPixelAt (346, 1), highlightOverSurface, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (346, 29), highlightOverSurface, 1));
    // The highlight leaves row 0 bare. x 343 and x 372 are the last column of the zone before it
    // and the first column of the zone after it.
    EXPECT_EQ (image.getPixelAt (346, 0), Palette::surfaceRaised);
    EXPECT_TRUE (colourNear (image.getPixelAt (344, 10), highlightOverSurface, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (371, 10), highlightOverSurface, 1));
    EXPECT_EQ (image.getPixelAt (343, 10), Palette::surfaceRaised);
    EXPECT_EQ (image.getPixelAt (372, 10), Palette::surfaceRaised);
}

//==============================================================================
TEST (IssueListPaint, AnEmptyListShowsNoIssuesOnTheRaisedSurface)
{
    IssueListComponent list;
    list.setSize (300, 100);
    // With no rows, the list paints its full bounds in surfaceRaised and draws muted text near the
    // middle.
    const auto image = render (list);

    EXPECT_EQ (image.getPixelAt (2, 2), Palette::surfaceRaised);
    EXPECT_EQ (image.getPixelAt (297, 97), Palette::surfaceRaised);
    EXPECT_EQ (image.getPixelAt (150, 20), Palette::surfaceRaised);
    // The region x 100..199, y 40..59 holds the centred text of a 300 x 100 list.
    EXPECT_TRUE (colourNear (brightestPixel (image, { 100, 40, 100, 20 }), Palette::textMuted, 8));
}

TEST (IssueListPaint, ANarrowRowGivesTheDescriptionNoRoom)
{
    // 119 px: the description area is max (0, 119 - 120) = 0 wide, so only the dot and the
    // action icons draw anything bright; the gap between them stays empty.
    const auto image = renderRow (makeIssue (1, "OPEN", "A long description that would otherwise show"), 119);

    // Scans from x 22, right of the dot at 12..19, up to x 34, the last column before the zones
    // start at 119 - 84 = 35.
    for (int x = 22; x < 119 - 84; ++x)
        for (int y = 2; y < 30; ++y)
            ASSERT_EQ (image.getPixelAt (x, y), Palette::surfaceRaised) << x << ", " << y;
}
