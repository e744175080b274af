// The standalone program: the framework's standalone host (StandalonePluginHolder and
// StandaloneFilterWindow) under an application object of our own. The framework's own
// application object differs only in its settings file, which it reads with the framework's XML
// reader (not safe on a damaged file) and writes readable by every user, although the host keeps
// the plug-in's state, and so the session token, in it. Here that file is a SettingsFile.

#include "processor/SettingsFile.h"
#include "processor/UntrustedXml.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
    //==============================================================================
    class StandaloneApp final : public juce::JUCEApplication
    {
    public:
        StandaloneApp() = default;

        const juce::String getApplicationName() override             { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override          { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override                    { return true; }
        void anotherInstanceStarted (const juce::String&) override    {}

        //==============================================================================
        void initialise (const juce::String&) override
        {
            settings = openSettings();

            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            {
                pluginHolder = createPluginHolder();
                return;
            }

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                          juce::LookAndFeel::getDefaultLookAndFeel()
                                                                              .findColour (juce::ResizableWindow::backgroundColourId),
                                                                          createPluginHolder());
            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            pluginHolder = nullptr;
            mainWindow = nullptr;

            if (settings != nullptr)
                settings->saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (pluginHolder != nullptr)
                pluginHolder->savePluginState();

            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        //==============================================================================
        /** The host's settings file, where the framework's application object keeps it. */
        static std::unique_ptr<SettingsFile> openSettings()
        {
            juce::PropertiesFile::Options where;
            where.applicationName = JucePlugin_Name;
            where.filenameSuffix = ".settings";
            where.osxLibrarySubFolder = "Application Support";
           #if JUCE_LINUX || JUCE_BSD
            where.folderName = "~/.config";
           #else
            where.folderName = "";
           #endif

            SettingsFile::Options options;
            options.file = where.getDefaultFile();
            options.folderIsPrivate = false;    // ~/.config and the like are shared with other programs
            options.millisecondsBeforeSaving = where.millisecondsBeforeSaving;

            auto file = std::make_unique<SettingsFile> (options);
            makeAudioSetupSafe (*file);
            return file;
        }

        /** The holder reads "audioSetup" back with the framework's XML reader. What it gets is
            rewritten by the framework's writer from the safe reader's tree, or dropped when it
            is not XML, so that reader never sees text of the file. */
        static void makeAudioSetupSafe (SettingsFile& file)
        {
            const juce::ScopedLock sl (file.getLock());
            auto& values = file.getAllProperties();
            const juce::String key ("audioSetup");

            if (! values.containsKey (key))
                return;

            if (auto xml = kelvaron::parseUntrustedXml (values[key]))
                values.set (key, kelvaron::toSingleLineText (*xml));
            else
                values.remove (juce::StringRef (key));
        }

        std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
        {
           #ifdef JucePlugin_PreferredChannelConfigurations
            constexpr juce::StandalonePluginHolder::PluginInOuts channels[] { JucePlugin_PreferredChannelConfigurations };
            const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfig (channels, juce::numElementsInArray (channels));
           #else
            const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfig;
           #endif

            return std::make_unique<juce::StandalonePluginHolder> (settings.get(), false, juce::String(), nullptr, channelConfig, false);
        }

        //==============================================================================
        // Declared first: the holder and the window use it until they are gone.
        std::unique_ptr<SettingsFile> settings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
        std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()    { return new StandaloneApp(); }
