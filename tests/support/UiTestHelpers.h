#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestPlayHead.h"

#include <functional>

namespace kelvaron::test
{
    /** A mouse event at a position in the target's own coordinates. */
    inline juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<int> position,
                                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto pos = position.toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY,
                                 &target, &target, now, pos, now, 1, false);
    }

    /** A press and release at one point, delivered straight to the component. The press may
        delete the component (a row that a click replaces, say); the release then goes nowhere,
        as it would from the mouse. */
    inline void clickAt (juce::Component& target, juce::Point<int> position)
    {
        juce::Component::SafePointer<juce::Component> alive (&target);
        target.mouseDown (mouseEventAt (target, position));

        if (alive != nullptr)
            target.mouseUp (mouseEventAt (target, position));
    }

    //==============================================================================
    /** A press and release that enter through the window's peer, as the display's input does:
        the framework finds the component under the pointer and moves keyboard focus the way a
        real click does before the component sees the press. The target must be on the desktop. */
    inline void clickThroughPeer (juce::Component& target, juce::Point<int> position)
    {
        auto* peer = target.getPeer();
        jassert (peer != nullptr);

        if (peer == nullptr)
            return;

        const auto where = peer->getComponent().getLocalPoint (&target, position).toFloat();
        const auto source = juce::MouseInputSource::InputSourceType::mouse;
        auto time = juce::Time::currentTimeMillis();

        for (auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
            peer->handleMouseEvent (source, where, mods, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, ++time);
    }

    /** A key press that enters through the peer of the component's window, as a typed key does:
        it goes to the focused component, or to the window itself when nothing holds focus, and
        travels up from there. True when some component used it. */
    inline bool pressKeyThroughPeer (juce::Component& anyComponentInWindow, const juce::KeyPress& key)
    {
        auto* peer = anyComponentInWindow.getPeer();
        jassert (peer != nullptr);
        return peer != nullptr && peer->handleKeyPress (key);
    }

    //==============================================================================
    /** The first component below root (depth first, root included) of type T that satisfies the
        predicate, or nullptr. */
    template <typename T>
    T* findComponent (juce::Component& root, const std::function<bool (T&)>& predicate = {})
    {
        if (auto* t = dynamic_cast<T*> (&root))
            if (! predicate || predicate (*t))
                return t;

        for (auto* child : root.getChildren())
            if (auto* found = findComponent<T> (*child, predicate))
                return found;

        return nullptr;
    }

    /** The button below root that shows this text. */
    inline juce::Button* findButton (juce::Component& root, const juce::String& text)
    {
        return findComponent<juce::Button> (root, [&] (juce::Button& b) { return b.getButtonText() == text; });
    }

    /** A label below root, visible, whose text starts with the prefix. */
    inline juce::Label* findVisibleLabelStartingWith (juce::Component& root, const juce::String& prefix)
    {
        return findComponent<juce::Label> (root, [&] (juce::Label& l)
        {
            return l.isVisible() && l.getText().startsWith (prefix);
        });
    }
}
