// Parts the first screen shows closed (menus, pickers, tooltips) are a download of their own:
// until it has arrived, each shows its trigger alone, as it looks closed. The download starts
// once the first screen has painted, or at once when a trigger is used; a trigger used before
// it arrived opens its part when it does.
import type { DropdownMenuContentProps } from "@radix-ui/react-dropdown-menu";
import {
  cloneElement,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  useCallback,
  useEffect,
  useState,
} from "react";
import { afterFirstScreenPaint } from "../firstPaint";
import { ValueStore } from "../store";
import { useStore } from "../useStore";

export interface DeferredModule<M> {
  /** Starts the download (once; again after a failure) and yields the module. */
  load(): Promise<M>;
  /** The module once it has arrived, null before. */
  readonly arrived: ValueStore<M | null>;
}

/** A module fetched on first use or after the first screen's paint, whichever comes first. */
export function deferredModule<M>(fetchModule: () => Promise<M>): DeferredModule<M> {
  const arrived = new ValueStore<M | null>(null);
  let loading: Promise<M> | null = null;
  const load = () => {
    loading ??= fetchModule().then(
      (module) => {
        arrived.set(module);
        return module;
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading;
  };
  return { load, arrived };
}

/**
 * The module for a part on screen: null until it has arrived. `use` starts it at once and notes
 * that the part was asked for, so that it opens on arrival (`used`).
 */
export function useDeferredModule<M>(deferred: DeferredModule<M>): {
  module: M | null;
  used: boolean;
  use(): void;
} {
  const module = useStore(deferred.arrived);
  const [used, setUsed] = useState(false);
  useEffect(() => {
    if (module) return;
    return afterFirstScreenPaint(() => {
      deferred.load().catch(() => undefined);
    });
  }, [deferred, module]);
  const use = useCallback(() => {
    setUsed(true);
    deferred.load().catch((error: unknown) => console.error("[ui] A part failed to load:", error));
  }, [deferred]);
  return { module, used, use };
}

/** A part's trigger shown before its part has arrived: a click (or Enter, Space) asks for it. */
export function standInTrigger(
  trigger: ReactElement,
  use: () => void,
  popup: "menu" | "dialog",
): ReactElement {
  const own = trigger as ReactElement<{ onClick?: (event: MouseEvent<HTMLElement>) => void }>;
  return cloneElement(own as ReactElement<Record<string, unknown>>, {
    "aria-haspopup": popup,
    "aria-expanded": false,
    onClick: (event: MouseEvent<HTMLElement>) => {
      own.props.onClick?.(event);
      use();
    },
  });
}

/** The dropdown menus' primitives. */
export const menuPrimitives = deferredModule(() => import("@radix-ui/react-dropdown-menu"));
/** The tooltips' primitives. */
export const tooltipPrimitives = deferredModule(() => import("@radix-ui/react-tooltip"));

export type MenuPrimitives = typeof import("@radix-ui/react-dropdown-menu");

/** A dropdown menu (not modal) whose primitives arrive later; `items` draws its content with them. */
export function DeferredMenu(props: {
  trigger: ReactElement;
  content: DropdownMenuContentProps;
  items(menu: MenuPrimitives): ReactNode;
}): ReactElement {
  const { module: Menu, used, use } = useDeferredModule(menuPrimitives);
  if (!Menu) return standInTrigger(props.trigger, use, "menu");
  return (
    <Menu.Root modal={false} defaultOpen={used}>
      <Menu.Trigger asChild>{props.trigger}</Menu.Trigger>
      <Menu.Portal>
        <Menu.Content {...props.content}>{props.items(Menu)}</Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
