// Screen state lives in the address's search parameters as plain texts; an empty value is absent.
export type TextSearch<K extends string> = { [P in K]?: string };

export function parsePlainSearch(searchText: string): Record<string, string> {
  const result: Record<string, string> = {};
  for (const [key, value] of new URLSearchParams(searchText)) {
    if (value !== "" && !(key in result)) result[key] = value;
  }
  return result;
}

export function stringifyPlainSearch(search: Record<string, unknown>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(search)) {
    if (value === undefined || value === null || value === "") continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : "";
}

/** A search validator that keeps the named keys with non-empty text values. */
export function textSearch<const K extends string>(
  ...keys: K[]
): (raw: Record<string, unknown>) => TextSearch<K> {
  return (raw) => {
    const result: TextSearch<K> = {};
    for (const key of keys) {
      const value = raw[key];
      if (typeof value === "string" && value !== "") result[key] = value;
    }
    return result;
  };
}
