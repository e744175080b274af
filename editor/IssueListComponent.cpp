#include "editor/IssueListComponent.h"

#include "editor/Palette.h"

//==============================================================================
IssueListComponent::IssueListComponent() = default;

IssueListComponent::~IssueListComponent()
{
    rows.clear();
}

//==============================================================================
void IssueListComponent::setIssues (const juce::Array<IssueInfo>& issues, int projectId)
{
    // The caller may be running inside the callback of one of these rows (a click on an
    // action zone); the row guards itself against being deleted here.
    rows.clear();

    for (const auto& issue : issues)
    {
        auto* row = rows.add (new IssueRowComponent (issue, projectId));
        row->onStatusChange = onStatusChange;
        addAndMakeVisible (row);
    }

    setSize (getWidth(), rows.size() * rowHeight);
    resized();
}

//==============================================================================
void IssueListComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Palette::surfaceRaised));

    if (rows.isEmpty())
    {
        g.setColour (juce::Colour (Palette::textMuted));
        g.setFont (juce::Font (juce::FontOptions (12.0f)));
        g.drawText ("No issues", getLocalBounds(), juce::Justification::centred, true);
    }
}

void IssueListComponent::resized()
{
    for (int i = 0; i < rows.size(); ++i)
        rows.getUnchecked (i)->setBounds (0, rowHeight * i, getWidth(), rowHeight);
}
