// Addresses of the service that the page writes into texts: the web site and the hosted gateway.
// The build passes the ones the program was configured with; a plain `vite build` uses the defaults.

/** The service's web site, https scheme and host. */
export const SITE_URL: string = import.meta.env.VITE_QUORIX_SITE_URL || "https://quorix.example";

/** The gateway's API base: the https origin at which it answers model requests. */
export const GATEWAY_ORIGIN: string = import.meta.env.VITE_QUORIX_GATEWAY_ORIGIN || "https://gateway.quorix.example";
