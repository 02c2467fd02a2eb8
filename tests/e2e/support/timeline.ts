// Reaching into a window's timeline the way a user does: rows by message id, channels from
// the sidebar, the actions of a message's toolbar.
import type { Locator, Page } from "playwright-core";
import type { UserWindow } from "./browser";

/** The row of a message in the open channel. */
export function messageItem(page: Page, id: string): Locator {
  return page.locator(`main [data-message-id="${id}"]`).first();
}

/** Opens a channel from the sidebar and waits for its composer. */
export async function openChannel(user: UserWindow, name: string, id: string): Promise<void> {
  await user.page
    .getByRole("region", { name: "Channels" })
    .getByRole("button", { name: new RegExp(name) })
    .click();
  await user.page.waitForURL(new RegExp(`channelId=${id}`));
  await user.page.getByRole("textbox", { name: `Message #${name}` }).waitFor();
}

// The toolbar shows while the pointer is over the message; a row that moves under a
// busy machine (an editor closing above it) can slip out from under the pointer, so
// hover again until the button shows.
export async function clickMessageAction(item: Locator, name: string | RegExp): Promise<void> {
  const button = item.getByRole("toolbar", { name: "Message actions" }).getByRole("button", { name });
  for (let attempt = 0; attempt < 20; attempt++) {
    await item.hover();
    try {
      await button.waitFor({ state: "visible", timeout: 1000 });
      await button.click({ timeout: 2000 });
      return;
    } catch {
      // The pointer left the row before the click; try again.
    }
  }
  throw new Error(`The "${name}" action never showed`);
}
