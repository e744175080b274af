#pragma once

#include "editor/IssueRowComponent.h"

//==============================================================================
/**
    The issues of the open project version, one IssueRowComponent of 32 px each, stacked from
    the top. The list sizes its own height to its rows; its owner sets the width.

    The rows always show the data of the last setIssues: a status change becomes visible only
    when the owner calls setIssues again.
*/
class IssueListComponent final : public juce::Component
{
public:
    //==============================================================================
    static constexpr int rowHeight = 32;

    IssueListComponent();
    ~IssueListComponent() override;

    //==============================================================================
    /** Set by the owner; copied into every row when the rows are built. */
    IssueRowComponent::StatusChangeCallback onStatusChange;

    /** Deletes every row and builds one per issue; the height becomes 32 per row. */
    void setIssues (const juce::Array<IssueInfo>& issues, int projectId);

    int getNumRows() const noexcept                         { return rows.size(); }
    IssueRowComponent* getRow (int index) const noexcept    { return rows[index]; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    //==============================================================================
    juce::OwnedArray<IssueRowComponent> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IssueListComponent)
};
