#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    The editor's one dark colour set, fully opaque ARGB. Every component draws with these;
    a translucent form is written as its whole ARGB value where it is used.
*/
namespace Palette
{
    inline const juce::Colour background    { 0xff09090b };  // window and panel background; text on primary buttons
    inline const juce::Colour surface       { 0xff18181b };  // cards, fields, default buttons, tracks
    inline const juce::Colour surfaceRaised { 0xff27272a };  // hovered default button, pop-up menus, the issue list
    inline const juce::Colour border        { 0xff3f3f46 };  // outlines, separators, pressed default button, scroll thumb
    inline const juce::Colour textMuted     { 0xff71717a };  // hints and quiet status texts
    inline const juce::Colour textSecondary { 0xffa1a1aa };  // captions, pressed primary button, combo-box arrow
    inline const juce::Colour textPrimary   { 0xffe4e4e7 };  // main text of labels, fields and lists
    inline const juce::Colour accent        { 0xffffffff };  // titles, primary buttons, caret, progress bar
    inline const juce::Colour danger        { 0xffef4444 };  // error texts, reject action, recording mark
    inline const juce::Colour success       { 0xff22c55e };  // success texts, resolve action
}
