// The user's three choices for one signature, as the signing dialogs give them.
// They select the signature policy (PolicyHandler::getPolicyUrls) and whether a
// signature time-stamp is added.
#pragma once

struct SignatureOptions {
    bool withTimeStamp = false;  // add a signature time-stamp
    bool completeRefs = false;   // complete references
    bool archiveRefs = false;    // archival references (the dialog sets completeRefs with it)
};
