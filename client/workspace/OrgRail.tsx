import { letEscapeThrough } from "@client/core/escapeStack";
import { cn } from "@client/core/ui/cn";
import { DeferredMenu, tooltipPrimitives, useDeferredModule } from "@client/core/ui/deferred";
import { ProductMark } from "@client/core/ui/ProductMark";
import { displayName, initialsOf } from "@client/shared/avatar";
import { Plus } from "lucide-react";
import type { ReactElement } from "react";
import type { UserOrganization } from "./coreApi";
import { orgInitials, orgTileColour } from "./orgTiles";

export interface ProfileMenuProps {
  firstName: string;
  lastName: string;
  email: string;
  onProfile(): void;
  onLogout(): void;
}

export function ProfileMenu(props: ProfileMenuProps): ReactElement {
  const name = displayName(props, "address");
  const trigger = (
    <button
      type="button"
      // The name holds the initials it shows, so that speaking what is seen finds it.
      aria-label={`Account menu, ${initialsOf(name || "?")}`}
      className="flex h-10 w-10 cursor-pointer items-center justify-center rounded-full bg-secondary text-sm font-semibold text-secondary-foreground"
    >
      {initialsOf(name || "?")}
    </button>
  );
  return (
    <DeferredMenu
      trigger={trigger}
      content={{
        side: "right",
        align: "end",
        sideOffset: 8,
        className:
          "z-50 min-w-44 rounded-lg border border-hair bg-popover p-1 text-popover-foreground shadow-lg",
      }}
      items={(Menu) => (
        <>
          <Menu.Label className="truncate px-2 py-1.5 text-xs text-ink-muted">{name}</Menu.Label>
          <Menu.Item
            onSelect={props.onProfile}
            className="cursor-pointer rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover"
          >
            Profile
          </Menu.Item>
          <Menu.Item
            onSelect={props.onLogout}
            className="cursor-pointer rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover"
          >
            Logout
          </Menu.Item>
        </>
      )}
    />
  );
}

export interface OrgTilesProps {
  organizations: UserOrganization[];
  activeOrgId: string | null;
  onSwitch(orgId: string): void;
}

/** One tile per workspace; the active one is outlined. */
export function OrgTiles({ organizations, activeOrgId, onSwitch }: OrgTilesProps): ReactElement {
  const { module: Tooltip } = useDeferredModule(tooltipPrimitives);
  const tile = (org: UserOrganization, index: number) => (
    <button
      key={org.id}
      type="button"
      aria-label={`Switch to ${org.name}, ${orgInitials(org.name)}`}
      aria-current={org.id === activeOrgId ? "true" : undefined}
      onClick={() => onSwitch(org.id)}
      className={cn(
        "flex h-11 w-11 cursor-pointer items-center justify-center rounded-xl text-sm font-semibold text-white",
        org.id === activeOrgId && "outline-2 outline-offset-2 outline-ink",
      )}
      style={{ background: orgTileColour(index, org) }}
    >
      {orgInitials(org.name)}
    </button>
  );
  // The tiles work alone; their names come as tooltips once the tooltips have arrived.
  if (!Tooltip) return <>{organizations.map(tile)}</>;
  return (
    <Tooltip.Provider delayDuration={300}>
      {organizations.map((org, index) => (
        <Tooltip.Root key={org.id}>
          <Tooltip.Trigger asChild>{tile(org, index)}</Tooltip.Trigger>
          <Tooltip.Portal>
            <Tooltip.Content
              // The tooltip hides, and the same Escape still closes the panel it is in.
              onEscapeKeyDown={(event) => letEscapeThrough(event)}
              side="right"
              sideOffset={8}
              className="z-50 rounded-md bg-ink px-2 py-1 text-xs text-ink-inverse"
            >
              {org.name}
            </Tooltip.Content>
          </Tooltip.Portal>
        </Tooltip.Root>
      ))}
    </Tooltip.Provider>
  );
}

export interface OrgRailProps extends OrgTilesProps {
  profile: ProfileMenuProps;
  onAddOrganization(): void;
}

export function OrgRail(props: OrgRailProps): ReactElement {
  return (
    <aside
      aria-label="Workspaces"
      className="flex h-full w-[72px] shrink-0 flex-col items-center gap-3 border-r border-sidebar-border bg-sidebar py-3"
    >
      <ProductMark size={32} />
      <div className="flex flex-1 flex-col items-center gap-3 overflow-y-auto">
        <OrgTiles
          organizations={props.organizations}
          activeOrgId={props.activeOrgId}
          onSwitch={props.onSwitch}
        />
        <button
          type="button"
          title="Add Organization"
          aria-label="Add Organization"
          onClick={props.onAddOrganization}
          className="flex h-11 w-11 cursor-pointer items-center justify-center rounded-xl border border-dashed border-hair-strong text-ink-muted hover:bg-hover"
        >
          <Plus size={18} />
        </button>
      </div>
      <ProfileMenu {...props.profile} />
    </aside>
  );
}
