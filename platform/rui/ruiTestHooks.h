/* Test access to the analytics layer: a hook that sees every call with its arguments and may
 * make it fail. Only tests install one; it is read on the calling thread of each call. */
#ifndef QN_RUI_TEST_HOOKS_H
#define QN_RUI_TEST_HOOKS_H

#include "rui.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RUICall {
    RUI_CALL_CREATE_INSTANCE,
    RUI_CALL_CREATE_CONFIG,
    RUI_CALL_SET_PRODUCT_DATA,
    RUI_CALL_OPT_OUT,
    RUI_CALL_START_SDK,
    RUI_CALL_STOP_SDK,
    RUI_CALL_DESTROY_INSTANCE,
    RUI_CALL_TRACK_EVENT,
    RUI_CALL_TRACK_EVENT_NUMERIC,
    RUI_CALL_TRACK_EVENT_TEXT,
    RUI_CALL_TRACK_EVENT_CUSTOM,
    RUI_CALL_TRACK_EXCEPTION
} RUICall;

/* One call as made: its text arguments in order (null past the last), its number, its integer
 * arguments in order, and the pairs or exception record it passed. */
typedef struct RUITestCall {
    RUICall call;
    RUIInstance* instance;
    const char* text[6];
    double number;
    int integer[3];
    const RUINameValuePair* pairs;
    int count;
    const RUIExceptionData* exception;
} RUITestCall;

/* Called first by every call; a non-zero result makes the call fail with it (a null instance
 * for ruiCreateInstance) without doing anything else. */
typedef int (*RUITestHook)(void* context, const RUITestCall* call);

/* Installs a hook, or removes it with null. */
void ruiTestSetHook(RUITestHook hook, void* context);

#ifdef __cplusplus
}
#endif

#endif
