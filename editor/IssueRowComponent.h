#pragma once

#include "client/ApiClient.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

//==============================================================================
/**
    One issue of the open project version: a colour dot, the description and, at the right
    edge, three 28 px action zones (carry over, resolve, reject) whose icons light up for the
    issue's current status.

    A press on a zone other than the current status reports the wanted status through
    onStatusChange; the row itself never changes. Its owner rebuilds the list instead, and may
    do so from inside the callback, deleting this very row.
*/
class IssueRowComponent final : public juce::Component,
                                public juce::TooltipClient
{
public:
    //==============================================================================
    using StatusChangeCallback = std::function<void (int projectId, int issueId, juce::String newStatus)>;

    static constexpr int actionZoneWidth = 28;
    static constexpr int actionAreaWidth = 3 * actionZoneWidth;

    //==============================================================================
    IssueRowComponent (const IssueInfo& issueToShow, int projectIdOfIssue);
    ~IssueRowComponent() override;

    //==============================================================================
    /** Copy of the list's callable at the time the row was built. */
    StatusChangeCallback onStatusChange;

    const IssueInfo& getIssue() const noexcept      { return issue; }
    int getProjectId() const noexcept               { return projectId; }

    //==============================================================================
    /** The status a press at x (row coordinates) in a row of the given width asks for, or an
        empty text when x lies left of the action area. */
    static juce::String statusForPressAt (int x, int rowWidth);

    /** The tooltip for the mouse at x in a row of the given width; empty outside the zones. */
    static juce::String tooltipForPositionAt (int x, int rowWidth);

    /** True when the zone that sets zoneStatus is the one marked for the issue's status. */
    static bool isZoneCurrent (const juce::String& zoneStatus, const juce::String& issueStatus);

    //==============================================================================
    static void drawCarryOverIcon (juce::Graphics&, float centreX, float centreY, juce::Colour);
    static void drawTickIcon (juce::Graphics&, float centreX, float centreY, juce::Colour);
    static void drawCrossIcon (juce::Graphics&, float centreX, float centreY, juce::Colour);

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

private:
    //==============================================================================
    IssueInfo issue;
    int projectId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IssueRowComponent)
};
