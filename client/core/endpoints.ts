// The five service endpoints are fixed when the client is built (Vite defines).
export const BASE_API_URL: string = __QUORVEL_BASE_API_URL__;
export const BASE_WS_URL: string = __QUORVEL_BASE_WS_URL__;
export const CHAT_API_URL: string = __QUORVEL_CHAT_API_URL__;
export const CHAT_WS_URL: string = __QUORVEL_CHAT_WS_URL__;
export const CDN_BASE_URL: string = __QUORVEL_CDN_BASE_URL__;

export const endpointSettings = {
  BASE_API_URL,
  BASE_WS_URL,
  CHAT_API_URL,
  CHAT_WS_URL,
  CDN_BASE_URL,
} as const;

// The web client's sign-up page, opened in the system browser from the desktop shell. A build
// without one (the stand-in services have no web client) signs up in the app instead.
export const webSignUpUrl: string = __QUORVEL_WEB_SIGN_UP_URL__;

export function logEndpointSettings(): void {
  console.log(endpointSettings);
}
