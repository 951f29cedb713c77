/*
 * ZIDLib: the identity client library as this machine provides it (a test stand-in).
 *
 * The module is built as "ZIDLib.dll" (an ELF shared object; the name is the one its users
 * look for) and is loaded at run time: users resolve the seven entry points below by name,
 * which is why the function-pointer types are part of this header.
 *
 * ---- Entry points --------------------------------------------------------------------------
 *
 * ZID_createRef(context, defaultEnvironment)
 *     A new client reference (non-zero; never reused within a process), or 0 when refused.
 *     The context pointer is handed back to every token callback of that reference.
 * ZID_releaseRef(&ref)
 *     Ends the reference and sets it to 0. Answers still pending are dropped; once the call
 *     has returned the reference's callback is never called again (an answer already being
 *     delivered on another thread is waited for). May be called from inside the callback.
 * ZID_fetchAccessToken(ref, clientId, clientSecret, userId, reserved, scope, callback)
 * ZID_fetchContinueToken(same arguments)
 *     0 when the request was accepted: the answer then comes exactly once through the callback
 *     (error 0 and the profile JSON, or a non-zero error) - later on a thread of this library,
 *     or inside the call itself, as the control file says. Non-zero: refused; no callback.
 * ZID_fetchAccounts(ref, clientId, &accounts)
 *     0 with the signed-in accounts as an XML text:
 *         <?xml version="1.0" encoding="utf-8"?>
 *         <UserAccounts><UserData><Email>ann@example.com</Email><UserID>G1</UserID></UserData>...</UserAccounts>
 *     The text belongs to this library: it stays valid until it is passed to ZID_releaseData
 *     or the reference is released (so callers need not release it).
 * ZID_fetchDefaultUserInfoForClientId(ref, clientId, &userInfo)
 *     0 with the first signed-in account as one UserData element (same ownership as above);
 *     ZID_E_NO_ACCOUNT when no account is listed.
 * ZID_releaseData(text)
 *     Frees a text handed out by this library early; anything else is ignored.
 *
 * All texts are zero-terminated UTF-8.
 *
 * ---- Control file ($ZIDLIB_CONTROL) --------------------------------------------------------
 *
 * A JSON object, read again at every call so that a test can change it between calls.
 * Every member is optional:
 *
 *   "token_mode"      "async" (default): accepted, answered later on a library thread;
 *                     "sync": answered inside the fetch call, before it returns;
 *                     "never": accepted, never answered;
 *                     "refuse": the fetch returns "refuse_status", no callback.
 *   "delay_ms"        delay of an "async" answer in milliseconds (default 0).
 *   "answer"          the token answer: a string is delivered as it is, any other JSON value
 *                     as compact JSON text. Absent: the empty text.
 *   "answer_null"     true: the answer is delivered as a null pointer.
 *   "error"           non-zero: the callback reports this error (with "answer" as its text).
 *   "refuse_status"   the result of a refused fetch (non-zero, default ZID_E_REFUSED).
 *   "client_secret"   the secret the service expects; a request with another one is accepted
 *                     and answered with ZID_E_CLIENT_REJECTED and an empty text.
 *   "accounts"        the signed-in accounts: [{"email": "...", "userId": "..."}, ...].
 *   "accounts_xml"    the accounts text verbatim (takes precedence over "accounts").
 *   "accounts_null"   true: ZID_fetchAccounts succeeds with a null text.
 *   "accounts_status" non-zero: ZID_fetchAccounts returns it and sets no text.
 *   "refuse_ref"      true: ZID_createRef returns 0.
 *   "call_log"        path of the call log (else $ZIDLIB_CALL_LOG; neither: no log).
 *
 * A fetch while the control file is unset, unreadable or malformed (not an object, a member
 * of the wrong type) returns ZID_E_CONTROL.
 *
 * ---- Call log ------------------------------------------------------------------------------
 *
 * One line per call, appended with a single write:  <entry point> key=value ...  Text values
 * are quoted, with '"', '\' and control characters escaped as \xHH. Secrets are never
 * written: the client secret appears only as clientSecret=matches|differs|unchecked|none,
 * and tokens, profiles and answer texts only by their length. Each answer delivered through
 * a callback adds a line "ZID_callback ref=N entry=<entry point> error=E answerLength=L".
 */
#ifndef ZIDLIB_ZIDLIB_H
#define ZIDLIB_ZIDLIB_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ZIDLIB_BUILDING)
#define ZID_EXPORT __attribute__((visibility("default")))
#else
#define ZID_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A client reference: pointer-sized, 0 means none. */
typedef uintptr_t ZID_Ref;

/* Token answer: error 0 with the profile JSON, or a non-zero error; context as given to
   ZID_createRef. May run on a thread of this library or inside the fetch call. */
typedef void (*ZID_TokenCallback)(int error, const char* answer, void* context);

enum {
  ZID_OK = 0,
  ZID_E_INVALID_ARGUMENT = 1, /* a null text, out pointer or callback */
  ZID_E_UNKNOWN_REF = 2,      /* zero, released or never created reference */
  ZID_E_CONTROL = 3,          /* control file unset, unreadable or malformed */
  ZID_E_REFUSED = 4,          /* default result of a refused fetch */
  ZID_E_NO_ACCOUNT = 5,       /* no signed-in account */
  ZID_E_CLIENT_REJECTED = 6,  /* callback error: the client secret was not the expected one */
  ZID_E_INTERNAL = 7          /* unexpected failure inside the library */
};

ZID_EXPORT ZID_Ref ZID_createRef(void* context, bool defaultEnvironment);
ZID_EXPORT void ZID_releaseRef(ZID_Ref* ref);
ZID_EXPORT int ZID_fetchAccessToken(ZID_Ref ref, const char* clientId, const char* clientSecret,
                                    const char* userId, const char* reserved, const char* scope,
                                    ZID_TokenCallback callback);
ZID_EXPORT int ZID_fetchContinueToken(ZID_Ref ref, const char* clientId,
                                      const char* clientSecret, const char* userId,
                                      const char* reserved, const char* scope,
                                      ZID_TokenCallback callback);
ZID_EXPORT int ZID_fetchAccounts(ZID_Ref ref, const char* clientId, const char** accounts);
ZID_EXPORT int ZID_fetchDefaultUserInfoForClientId(ZID_Ref ref, const char* clientId,
                                                   const char** userInfo);
ZID_EXPORT void ZID_releaseData(const char* data);

/* The same entry points as pointer types, for resolving them by name. */
typedef ZID_Ref (*ZID_createRef_fn)(void* context, bool defaultEnvironment);
typedef void (*ZID_releaseRef_fn)(ZID_Ref* ref);
typedef int (*ZID_fetchAccessToken_fn)(ZID_Ref ref, const char* clientId,
                                       const char* clientSecret, const char* userId,
                                       const char* reserved, const char* scope,
                                       ZID_TokenCallback callback);
typedef int (*ZID_fetchContinueToken_fn)(ZID_Ref ref, const char* clientId,
                                         const char* clientSecret, const char* userId,
                                         const char* reserved, const char* scope,
                                         ZID_TokenCallback callback);
typedef int (*ZID_fetchAccounts_fn)(ZID_Ref ref, const char* clientId, const char** accounts);
typedef int (*ZID_fetchDefaultUserInfoForClientId_fn)(ZID_Ref ref, const char* clientId,
                                                      const char** userInfo);
typedef void (*ZID_releaseData_fn)(const char* data);

#ifdef __cplusplus
}
#endif

#endif /* ZIDLIB_ZIDLIB_H */
