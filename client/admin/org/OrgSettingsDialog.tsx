import { Dialog, DialogContent, DialogTitle } from "@client/core/ui/Dialog";
import * as Tabs from "@radix-ui/react-tabs";
import { useEffect, useState } from "react";
import { OrgMembersTab } from "./OrgMembersTab";
import { OrgOverviewTab } from "./OrgOverviewTab";

export type OrgSettingsTab = "overview" | "members";

export interface OrgSettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: OrgSettingsTab;
  orgId: string;
  orgName: string;
  token: string;
  userId: string | null;
  userRole: string;
  onMembersUpdated: () => Promise<void> | void;
  onOrganizationsUpdated: () => Promise<void> | void;
  onLeaveOrganization: (orgId: string) => Promise<void>;
  /** Changes when the workspace's members changed elsewhere: the members tab reloads. */
  membersKey?: unknown;
}

const tabClass =
  "cursor-pointer border-b-2 border-transparent px-3 py-2 text-sm data-[state=active]:border-signal data-[state=active]:font-semibold";

/** "Organization Settings": the workspace's name, members, invitations and access requests. */
export function OrgSettingsDialog(props: OrgSettingsDialogProps) {
  const { open, onOpenChange, initialTab = "overview" } = props;
  const [tab, setTab] = useState<OrgSettingsTab>(initialTab);
  // Every opening shows the tab it was asked for.
  useEffect(() => {
    if (open) setTab(initialTab);
  }, [open, initialTab]);

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[85vh] max-w-2xl overflow-y-auto" aria-describedby={undefined}>
        <DialogTitle>Organization Settings</DialogTitle>
        <Tabs.Root value={tab} onValueChange={(value) => setTab(value as OrgSettingsTab)}>
          <Tabs.List aria-label="Organization Settings" className="mb-4 flex gap-1 border-b border-hair">
            <Tabs.Trigger value="overview" className={tabClass}>
              Overview
            </Tabs.Trigger>
            <Tabs.Trigger value="members" className={tabClass}>
              Members
            </Tabs.Trigger>
          </Tabs.List>
          <Tabs.Content value="overview">
            <OrgOverviewTab
              orgId={props.orgId}
              orgName={props.orgName}
              token={props.token}
              viewerRole={props.userRole}
              onOrganizationsUpdated={props.onOrganizationsUpdated}
            />
          </Tabs.Content>
          <Tabs.Content value="members">
            <OrgMembersTab
              orgId={props.orgId}
              token={props.token}
              viewerId={props.userId}
              viewerRole={props.userRole}
              onMembersUpdated={props.onMembersUpdated}
              onOrganizationsUpdated={props.onOrganizationsUpdated}
              onLeaveOrganization={props.onLeaveOrganization}
              membersKey={props.membersKey}
            />
          </Tabs.Content>
        </Tabs.Root>
      </DialogContent>
    </Dialog>
  );
}

export default OrgSettingsDialog;
