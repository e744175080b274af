// A reply body from the service, read the way the client reads the project list and the issue
// list: the bytes become text as the request routines decode them, then each list is parsed
// from that text. Nothing here may crash, overflow the stack or hang.

#include "FuzzTarget.h"
#include "client/ApiClient.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = ApiClient::textOfReplyBody (data, size);

    juce::Array<ProjectInfo> projects;
    juce::Array<IssueInfo> issues;

    if (ApiClient::parseProjectList (text, projects))
        for (const auto& project : projects)
            (void) project.songName.length();

    if (ApiClient::parseIssueList (text, issues))
        for (const auto& issue : issues)
            (void) issue.description.length();

    return 0;
}
