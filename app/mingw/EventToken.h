// The one type of the Windows SDK's EventToken.h that WebView2.h uses, which MinGW's headers do
// not have: the token an event handler is registered under.
#pragma once

#ifndef __eventtoken_h__
#define __eventtoken_h__
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
#endif
