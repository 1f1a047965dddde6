#pragma once
// The URL white list: the policy's JSON text turned into WhiteListEntry records.

#include <string>
#include <vector>

#include "policy/web_upload_policy.h"

// Appends one entry per object element of the JSON array `text`, in order;
// other roots and other elements give no entries. False when the text is not
// valid JSON. Never removes entries from `list`.
bool ParseWhiteList(const std::string& text, std::vector<WhiteListEntry>& list);
