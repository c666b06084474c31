/* Our own usage-analytics layer: the twelve calls the worker makes, with their argument lists.
 * It opens no socket and sends nothing off the machine: a started instance that was not told to
 * opt out appends each tracked event as one JSON line to a file in its data directory, and
 * opting out deletes that file. Results are 0 on success, else one of the RUI_E codes.
 * An instance is used by one thread at a time. */
#ifndef QN_RUI_H
#define QN_RUI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RUIInstance RUIInstance;

enum {
    RUI_OK = 0,
    RUI_E_ARGUMENT = 1,  /* a null handle or a missing text */
    RUI_E_STATE = 2,     /* the call does not fit the instance's state */
    RUI_E_DIRECTORY = 3, /* the data directory is no directory */
    RUI_E_WRITE = 4      /* the event file could not be written or removed */
};

/* A name/value pair of a custom event. */
typedef struct RUINameValuePair {
    const char* name;
    const char* value;
} RUINameValuePair;

/* An exception report. */
typedef struct RUIExceptionData {
    const char* className;
    const char* methodName;
    const char* message;
    const char* stackTrace;
} RUIExceptionData;

/* Null on failure. `flags` must be 0. */
RUIInstance* ruiCreateInstance(int flags);
/* `secure` 1 asks for an encrypted connection; `proxy` and `reserved` are 0. The endpoint and
 * key are held in memory only: nothing is sent, and neither is ever written. */
int ruiCreateConfig(RUIInstance* instance, const char* dataDirectory, const char* productId,
                    const char* productName, const char* endpointHost, int secure, const char* key,
                    int proxy, int reserved);
int ruiSetProductData(RUIInstance* instance, const char* edition, const char* language,
                      const char* version, const char* build);
/* Records nothing from now on and deletes the event file. */
int ruiOptOut(RUIInstance* instance);
/* Needs a configuration and product data. */
int ruiStartSDK(RUIInstance* instance);
/* `waitSeconds` is how long to wait for pending sends; nothing is ever pending here. */
int ruiStopSDK(RUIInstance* instance, int waitSeconds);
/* Stops a started instance and frees it. */
int ruiDestroyInstance(RUIInstance* instance);

/* Tracking: the instance must be started; after an opt-out nothing is recorded. `session` is
 * an optional session tag ("" for none). */
int ruiTrackEvent(RUIInstance* instance, const char* category, const char* name,
                  const char* session);
int ruiTrackEventNumeric(RUIInstance* instance, const char* category, const char* name,
                         double value, const char* session);
int ruiTrackEventText(RUIInstance* instance, const char* category, const char* name,
                      const char* text, const char* session);
int ruiTrackEventCustom(RUIInstance* instance, const char* category, const char* name,
                        const RUINameValuePair* pairs, int count, const char* session);
int ruiTrackException(RUIInstance* instance, const RUIExceptionData* exception,
                      const char* session);

/* The name of the event file inside the data directory. */
#define RUI_EVENT_FILE_NAME "rui-events.jsonl"

#ifdef __cplusplus
}
#endif

#endif
