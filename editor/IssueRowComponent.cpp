/*
 * Draws one issue row and turns presses and mouse positions in its right-hand action area into
 * status requests and tooltips. The static helpers map an x position in a row of a given width to
 * a zone, so mouseDown, getTooltip and paint share the same zone boundaries. A press only reports
 * the wanted status through onStatusChange and never edits the stored issue. paint lights the zone
 * matching the stored status and treats an empty status as open.
 */
#include "editor/IssueRowComponent.h"

#include "editor/KelvaronLookAndFeel.h"
#include "editor/Palette.h"

namespace
{
    // These are the texts a press reports and that paint compares with issue.status; Zone in paint
    // holds references to them, which stay valid because they live for the whole program.
    const juce::String statusOpen ("OPEN");
    const juce::String statusDone ("DONE");
    const juce::String statusRejected ("REJECTED");

    // Zone order from left to right: carry over, resolve, reject.
    constexpr int carryOverCentreFromRight = 70;
    // Each centre is the middle of its 28 px zone, measured from the right edge: the 84 px area
    // splits into 84..56, 56..28 and 28..0, giving centres 70, 42 and 14.
    constexpr int resolveCentreFromRight   = 42;
    constexpr int rejectCentreFromRight    = 14;

    const juce::Colour unlitIconColour (0x8071717a);   // textMuted at alpha 0x80
    const juce::Colour bottomLineColour (0x663f3f46);  // border at alpha 0x66
    const juce::Colour dividerColour (0x333f3f46);     // border at alpha 0x33
    const juce::Colour zoneHighlightColour (0x593f3f46); // border at alpha 0x59

    // Done and rejected issues count as closed, and paint draws their description in the muted
    // colour.
    bool isClosedStatus (const juce::String& status)
    {
        return status == statusDone || status == statusRejected;
    }
}

//==============================================================================
IssueRowComponent::IssueRowComponent (const IssueInfo& issueToShow, int projectIdOfIssue)
    : issue (issueToShow),
      projectId (projectIdOfIssue)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

IssueRowComponent::~IssueRowComponent() = default;

//==============================================================================
juce::String IssueRowComponent::statusForPressAt (int x, int rowWidth)
{
    // Presses left of the action area ask for nothing; in a 300 px row the area starts at x 216.
    if (x < rowWidth - actionAreaWidth)
        return {};

    // Offset into the action area: x 250 in that row gives d 34, which lies in the second zone and
    // asks for DONE.
    const auto d = x - (rowWidth - actionAreaWidth);

    if (d >= actionZoneWidth && d < 2 * actionZoneWidth)
        return statusDone;

    if (d >= 2 * actionZoneWidth && d < actionAreaWidth)
        return statusRejected;

    // Offsets 0 to 27, the first zone, end here and ask for OPEN (carry over).
    return statusOpen;
}

juce::String IssueRowComponent::tooltipForPositionAt (int x, int rowWidth)
{
    if (x < rowWidth - actionAreaWidth)
        return {};

    const auto d = x - (rowWidth - actionAreaWidth);

    if (d < actionZoneWidth)            return "Carry over (keep open)";
    if (d < 2 * actionZoneWidth)        return "Resolve (done)";
    if (d < actionAreaWidth)            return "Reject";

    // Reached when x lies at or beyond the row's right edge, which a mouse position outside the
    // row can give.
    return {};
}

bool IssueRowComponent::isZoneCurrent (const juce::String& zoneStatus, const juce::String& issueStatus)
{
    // An issue with an empty status is treated as open, so its carry-over zone is the lit one.
    if (zoneStatus == statusOpen)
        return issueStatus == statusOpen || issueStatus.isEmpty();

    return issueStatus == zoneStatus;
}

//==============================================================================
void IssueRowComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto wanted = statusForPressAt (e.x, getWidth());

    // Nothing is reported outside the zones, for the zone of the current status, or without a
    // callback; an issue with an empty status still reports OPEN from the carry-over zone, because
    // the comparison is with the stored text itself.
    if (wanted.isEmpty() || wanted == issue.status || ! onStatusChange)
        return;

    // The owner rebuilds the list from inside the callback, which deletes this row together
    // with its callable: call a copy, with copies of the values, and touch nothing afterwards.
    const auto callback = onStatusChange;
    const auto projectIdToReport = projectId;
    const auto issueIdToReport = issue.id;

    callback (projectIdToReport, issueIdToReport, wanted);
}

juce::String IssueRowComponent::getTooltip()
{
    // The mouse position is read on each call, so one row gives a different tooltip for each zone.
    return tooltipForPositionAt (getMouseXYRelative().x, getWidth());
}

// Nothing to lay out: paint and the hit tests work everything out from getWidth each time.
void IssueRowComponent::resized() {}

//==============================================================================
void IssueRowComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto cy = (float) h * 0.5f;

    g.setColour (bottomLineColour);
    // Drawn at h - 1 so the 1 px separator lies inside the row's own bounds.
    g.drawLine (0.0f, (float) (h - 1), (float) w, (float) (h - 1), 1.0f);

    // colourFromHex gives the muted colour for an empty or too short hex text.
    g.setColour (colourFromHex (issue.color));
    g.fillEllipse (12.0f, cy - 4.0f, 8.0f, 8.0f);

    g.setColour (isClosedStatus (issue.status) ? juce::Colour (Palette::textMuted)
                                               : juce::Colour (Palette::textPrimary));
    g.setFont (juce::Font (juce::FontOptions (13.0f)));
    // The text box runs from x 28 to w - 92, ending 8 px before the action area at w - 84; jmax
    // keeps its size non-negative in a tiny row, and a minimum scale of 1.0 stops the single line
    // being squeezed.
    g.drawFittedText (issue.description.isEmpty() ? juce::String ("(no description)") : issue.description,
                      28, 4, juce::jmax (0, w - 120), juce::jmax (0, h - 8),
                      juce::Justification::centredLeft, 1, 1.0f);

    // Skipped when h - 8, the divider's height, would be zero or negative.
    if (h > 8)
    {
        g.setColour (dividerColour);
        g.fillRect (w - actionAreaWidth, 4, 1, h - 8);
    }

    auto fillZoneHighlight = [&] (float centreX)
    {
        g.setColour (zoneHighlightColour);
        g.fillRect (centreX - (float) actionZoneWidth * 0.5f, 1.0f, (float) actionZoneWidth, (float) (h - 2));
    };

    // status is a reference to the namespace-scope strings rather than a copy.
    struct Zone
    {
        const juce::String& status;
        int centreFromRight;
        juce::Colour litColour;
        void (*draw) (juce::Graphics&, float, float, juce::Colour);
    };

    const Zone zones[] = { { statusOpen,     carryOverCentreFromRight, juce::Colour (Palette::textSecondary), drawCarryOverIcon },
                           { statusDone,     resolveCentreFromRight,   juce::Colour (Palette::success),       drawTickIcon },
                           { statusRejected, rejectCentreFromRight,    juce::Colour (Palette::danger),        drawCrossIcon } };

    // Every highlight is filled before any icon is drawn, so no highlight covers an icon.
    for (const auto& zone : zones)
        if (isZoneCurrent (zone.status, issue.status))
            fillZoneHighlight ((float) (w - zone.centreFromRight));

    // The icon of the current zone takes its lit colour; the other two use the translucent muted
    // colour.
    for (const auto& zone : zones)
        zone.draw (g, (float) (w - zone.centreFromRight), cy,
                   isZoneCurrent (zone.status, issue.status) ? zone.litColour : unlitIconColour);
}

//==============================================================================
void IssueRowComponent::drawCarryOverIcon (juce::Graphics& g, float cx, float cy, juce::Colour colour)
{
    g.setColour (colour);

    juce::Path arrow;
    // A shaft from cx - 5 to a tip at cx + 3, then a chevron whose two arms meet at that tip,
    // making a right-pointing arrow.
    arrow.startNewSubPath (cx - 5.0f, cy);
    arrow.lineTo (cx + 3.0f, cy);
    arrow.startNewSubPath (cx - 1.0f, cy - 3.5f);
    arrow.lineTo (cx + 3.0f, cy);
    arrow.lineTo (cx - 1.0f, cy + 3.5f);

    g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void IssueRowComponent::drawTickIcon (juce::Graphics& g, float cx, float cy, juce::Colour colour)
{
    g.setColour (colour);

    juce::Path tick;
    // A short stroke down to the right, then a longer one up to cx + 5; curved joins round the
    // bend.
    tick.startNewSubPath (cx - 5.0f, cy);
    tick.lineTo (cx - 1.5f, cy + 4.0f);
    tick.lineTo (cx + 5.0f, cy - 4.0f);

    g.strokePath (tick, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void IssueRowComponent::drawCrossIcon (juce::Graphics& g, float cx, float cy, juce::Colour colour)
{
    g.setColour (colour);
    // Two 9 px diagonals crossing at the centre.
    g.drawLine (cx - 4.5f, cy - 4.5f, cx + 4.5f, cy + 4.5f, 1.8f);
    g.drawLine (cx + 4.5f, cy - 4.5f, cx - 4.5f, cy + 4.5f, 1.8f);
}
