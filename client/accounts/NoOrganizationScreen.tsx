import { navigateTo } from "@client/core/navigation";
import { destinationTarget, postAuthDestination, signOut } from "@client/core/sessionFlow";
import { Notice } from "@client/core/ui/Alert";
import { Button } from "@client/core/ui/Button";
import { ProductMark } from "@client/core/ui/ProductMark";
import { useSearch } from "@tanstack/react-router";
import { LogOut } from "lucide-react";
import { useState } from "react";
import { CreateWorkspaceDialog } from "./CreateWorkspaceDialog";

/**
 * "/onboarding/no-org" for a session without a workspace: the path that creates one. (Pending
 * invitations and access requests join this screen from the invitations side.)
 */
export function NoOrganizationScreen() {
  const search = useSearch({ strict: false }) as { repairSource?: string; repairWorkspaceName?: string };
  const [creating, setCreating] = useState(false);
  return (
    <div className="flex h-full w-full flex-col overflow-auto bg-background">
      <header className="flex items-center justify-between border-b border-hair px-6 py-3">
        <ProductMark size={28} />
        <Button variant="ghost" size="sm" onClick={() => void signOut()}>
          <LogOut aria-hidden size={14} />
          Sign out
        </Button>
      </header>
      <main className="mx-auto w-full max-w-lg flex-1 px-6 py-12">
        <h1 className="text-2xl">Create a new workspace</h1>
        <p className="mt-2 text-sm text-ink-muted">
          This creates a separate organization under your account. If you were expecting an invite instead,
          switch back to the join path above.
        </p>
        {search.repairSource ? (
          <Notice title="Workspaces still being repaired" className="mt-6">
            {search.repairWorkspaceName
              ? `${search.repairWorkspaceName} was created successfully but still needs setup repair before it can be opened.`
              : "These workspaces were created successfully but still need setup repair before they can be opened."}
          </Notice>
        ) : null}
        <Button className="mt-6" onClick={() => setCreating(true)}>
          Create new organization
        </Button>
        <CreateWorkspaceDialog
          open={creating}
          onOpenChange={setCreating}
          onCreated={(created) =>
            void postAuthDestination(created.id).then((destination) =>
              navigateTo(destinationTarget(destination)),
            )
          }
        />
      </main>
    </div>
  );
}
