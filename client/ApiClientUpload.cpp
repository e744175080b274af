#include "client/ApiClient.h"

// Placeholder so the library links; the version upload replaces it.
UploadResult ApiClient::createVersionAndUpload (int, const juce::File&, const juce::String&,
                                                ProgressCallback, const std::atomic<bool>&)
{
    const CallScope scope (*this);
    UploadResult result;
    result.error = "Upload is not available yet";
    return result;
}
